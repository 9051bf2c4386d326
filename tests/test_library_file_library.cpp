// The file library: byte layout, lookups, round trips and damaged files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/file_library.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// A missing file also reads as empty, so tests that care about the difference check fs::exists as
// well.
Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream closes on return, so a library opened afterwards
// sees all the bytes.
void writeAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The same count and seed give the same bytes, so a test can build the expected contents again
// instead of keeping them.
Bytes patternBytes(size_t count, unsigned seed) {
  Bytes bytes(count);
  uint32_t state = seed;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

uint32_t le32(const Bytes& bytes, size_t at) {
  // The top byte is widened to unsigned first, because as an int it could be shifted into the sign
  // bit. The caller must make sure that four bytes exist at this position.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}

void putLe32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A library written by hand, so damaged and hostile ones can be made.
struct RawEntry {
  std::string name;
  Bytes data;
  int64_t sizeDelta = 0;    // stored size = data size + delta
  int64_t offsetDelta = 0;  // stored dataOffset = true offset + delta
};

// Writes the magic, a 16-bit count, then for each entry the name, size, offset and data, with
// numbers in little-endian order. countDelta changes only the stored count, so it can promise more
// or fewer records than really follow.
Bytes rawLibrary(const std::vector<RawEntry>& entries, int countDelta = 0) {
  Bytes bytes(kLibraryMagic, kLibraryMagic + 8);
  uint16_t count = uint16_t(int(entries.size()) + countDelta);
  bytes.push_back(count & 0xFF);
  bytes.push_back(count >> 8);
  for (const auto& e : entries) {
    Bytes name(kLibraryNameBytes, 0);
    std::memcpy(name.data(), e.name.data(), std::min(e.name.size(), size_t(kLibraryNameBytes)));
    bytes.insert(bytes.end(), name.begin(), name.end());
    // The sum is made in 64 bits and then cut to 32, so a delta of 0xFFFFFFF0 on 2 bytes of data
    // stores 0xFFFFFFF2.
    putLe32(bytes, uint32_t(int64_t(e.data.size()) + e.sizeDelta));
    // At this point bytes.size() is the position of the offset field itself, and the data starts 4
    // bytes later. For a first entry that is 27 + 4 = 31; a delta of -21 makes the offset point at
    // the record's own start.
    putLe32(bytes, uint32_t(int64_t(bytes.size()) + 4 + e.offsetDelta));
    bytes.insert(bytes.end(), e.data.begin(), e.data.end());
  }
  return bytes;
}

// Each test runs in a fresh directory: the routines use plain relative names.
class FileLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array.
    char pattern[] = "/tmp/kavro-library-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    previous = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    // The process has to step out of the directory before it is removed, and back to where the
    // next test expects to start.
    fs::current_path(previous);
    fs::remove_all(dir);
  }
  // Builds "lib.flb" from files written with the given contents.
  void build(const std::vector<std::pair<std::string, Bytes>>& files) {
    FileLibrary* library = FileLibrary::create("lib.flb", 0);
    ASSERT_NE(library->file, nullptr);
    for (const auto& [name, data] : files) {
      // Each file is added right after it is written, so two entries with the same name can hold
      // different data. The source files stay in the current directory, which matters to tests
      // that extract afterwards.
      writeAll(name, data);
      library->addFile(name.c_str());
    }
    library->close();
    delete library;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The caller
  // closes and deletes the result.
  FileLibrary* openLibrary(const char* path = "lib.flb", int32_t base = 0) {
    FileLibrary* library = FileLibrary::open(path, base);
    EXPECT_NE(library->file, nullptr);
    return library;
  }
  fs::path dir, previous;
};

TEST_F(FileLibraryTest, EmptyAndOneEntryLayouts) {
  build({});
  EXPECT_EQ(readAll("lib.flb"), Bytes({'K', 'e', 's', 'T', 'W', 'R', 'n', 0x1A, 0, 0}));

  // Building over the earlier library also shows that create starts afresh instead of appending.
  build({{"six", Bytes{'a', 'b', 'c', 'd', 'e', 'f'}}});
  Bytes bytes = readAll("lib.flb");
  // 10 bytes of header, 13 of name, 4 of size, 4 of offset and 6 of data.
  ASSERT_EQ(bytes.size(), 37u);
  EXPECT_EQ(bytes[8] | bytes[9] << 8, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[10])), "six");
  for (int i = 10 + 3; i < 10 + 13; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(le32(bytes, 23), 6u);   // size
  EXPECT_EQ(le32(bytes, 27), 31u);  // dataOffset
  EXPECT_EQ(std::string(bytes.begin() + 31, bytes.end()), "abcdef");
}

// The base is where the library starts inside a larger file. What lies before it must survive, and
// what lay behind it must be gone.
TEST_F(FileLibraryTest, LibraryBehindOtherContent) {
  Bytes prefix = patternBytes(100, 7);
  Bytes stale = patternBytes(300, 8);  // an older chain behind the base
  Bytes existing = prefix;
  existing.insert(existing.end(), stale.begin(), stale.end());
  writeAll("host.bin", existing);
  writeAll("data", Bytes{1, 2, 3, 4});

  FileLibrary* library = FileLibrary::create("host.bin", 100);
  ASSERT_NE(library->file, nullptr);
  library->addFile("data");
  library->close();
  delete library;

  Bytes bytes = readAll("host.bin");
  // The file shrinks from 400 bytes to 135, so nothing of the old chain is left after the new one.
  ASSERT_EQ(bytes.size(), 100u + 10 + 21 + 4);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 100), prefix);
  EXPECT_EQ(Bytes(bytes.begin() + 100, bytes.begin() + 108), Bytes(kLibraryMagic, kLibraryMagic + 8));
  EXPECT_EQ(bytes[108], 1);
  // Offsets count from the base, not from the start of the file: the data is at file position 131
  // but is stored as 31.
  EXPECT_EQ(le32(bytes, 100 + 10 + 17), 31u);

  library = openLibrary("host.bin", 100);
  uint16_t words[2] = {};
  library->find("data");
  library->readWords(words, 2);
  EXPECT_EQ(words[0], 0x0201);
  EXPECT_EQ(words[1], 0x0403);
  library->close();
  delete library;
}

TEST_F(FileLibraryTest, LookupSemantics) {
  build({{"same", Bytes{1, 0}},
         {"same", Bytes{2, 0}},
         {"empty", Bytes{}},
         {"after", Bytes{5, 0, 6, 0, 7, 0, 8, 0}},
         {"twelve_chars", Bytes{9, 0}}});
  FileLibrary* library = openLibrary();
  EXPECT_EQ(library->entryCount, 5);
  uint16_t word = 0;

  library->find("same");  // the first of two equal names
  library->readWords(&word, 1);
  EXPECT_EQ(word, 1);

  // An entry of size 0: the stream lands on the next record.
  library->find("empty");
  // With no data, the position after this find is also where the record of "after" begins. Finding
  // that one must therefore end exactly one record further on.
  long afterEmpty = std::ftell(library->file);
  library->find("after");
  EXPECT_EQ(std::ftell(library->file), afterEmpty + kLibraryEntryBytes);

  // Consecutive reads continue where the last one stopped.
  uint16_t part[2] = {};
  library->readWords(part, 2);
  EXPECT_EQ(part[0], 5);
  EXPECT_EQ(part[1], 6);
  library->readWords(part, 2);
  EXPECT_EQ(part[0], 7);
  EXPECT_EQ(part[1], 8);

  // Names are exact and case-sensitive; 13 characters never match.
  for (const char* missing : {"SAME", "sam", "samex", "", "twelve_chars!"}) {
    // The marker value proves that a read after a failed find leaves the destination untouched.
    word = 0xBEEF;
    library->find(missing);
    library->readWords(&word, 1);
    EXPECT_EQ(word, 0xBEEF) << missing;
  }
  library->find("twelve_chars");  // the next find starts afresh
  library->readWords(&word, 1);
  EXPECT_EQ(word, 9);
  library->close();
  delete library;
}

// A record keeps at most 12 characters and a terminating zero. The lookup does not cut the name it
// is given, so the 13-character original misses and only the cut form finds the entry.
TEST_F(FileLibraryTest, LongPathIsCutToTwelveCharacters) {
  build({{"thirteen_char", Bytes{3, 0}}});
  FileLibrary* library = openLibrary();
  uint16_t word = 0;
  library->find("thirteen_char");
  library->readWords(&word, 1);
  EXPECT_EQ(word, 0);
  library->find("thirteen_cha");
  library->readWords(&word, 1);
  EXPECT_EQ(word, 3);
  library->close();
  delete library;
}

TEST_F(FileLibraryTest, ShortReadKeepsTheRestOfTheDestination) {
  build({{"odd", Bytes{1, 0, 2, 0, 3}}});
  FileLibrary* library = openLibrary();
  uint16_t words[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
  library->find("odd");
  // Asks for 8 bytes where only 5 are left. The odd last byte replaces just the low half of the
  // third word.
  library->readWords(words, 4);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[1], 2);
  EXPECT_EQ(words[2], 0xAA03);  // the half word that was there
  EXPECT_EQ(words[3], 0xAAAA);
  library->close();
  delete library;
}

// The factory functions return an object even when they fail; a null file is the sign of failure,
// and the object still has to be deleted.
TEST_F(FileLibraryTest, OpenFailuresAndTinyFiles) {
  FileLibrary* missing = FileLibrary::open("nowhere.flb", 0);
  EXPECT_EQ(missing->file, nullptr);
  delete missing;

  writeAll("read_only.flb", rawLibrary({}));
  chmod("read_only.flb", 0444);
  if (geteuid() != 0) {  // root may write anyway
    FileLibrary* readOnly = FileLibrary::open("read_only.flb", 0);
    EXPECT_EQ(readOnly->file, nullptr);
    delete readOnly;
  }
  // The same file that open refuses to a normal user can be read this way, because no write access
  // is needed.
  FileLibrary* reader = FileLibrary::openReadOnly("read_only.flb", 0);
  ASSERT_NE(reader->file, nullptr);
  EXPECT_EQ(std::memcmp(reader->magic, kLibraryMagic, 8), 0);
  reader->close();
  delete reader;

  FileLibrary* nowhere = FileLibrary::create("no_such_dir/x.flb", 0);
  EXPECT_EQ(nowhere->file, nullptr);
  delete nowhere;
  EXPECT_FALSE(fs::exists("no_such_dir"));

  // Shorter than the header: no entries, and nothing is read.
  writeAll("tiny.flb", Bytes{'K', 'e', 's', 5, 0});
  // Opening succeeds even though the count field at bytes 8 and 9 does not exist, so the count
  // must come out as 0.
  FileLibrary* tiny = openLibrary("tiny.flb");
  EXPECT_EQ(tiny->entryCount, 0);
  uint16_t word = 0x1234;
  tiny->find("x");
  tiny->readWords(&word, 1);
  EXPECT_EQ(word, 0x1234);
  tiny->close();
  delete tiny;
}

// Both the count in memory and the bytes on disk are compared, since a refusal must change
// neither.
TEST_F(FileLibraryTest, AddFileRefusalsLeaveTheLibraryUnchanged) {
  build({{"one", Bytes{1, 0}}});
  Bytes before = readAll("lib.flb");
  fs::create_directory("folder");
  FileLibrary* library = openLibrary();
  library->addFile("not_there");
  library->addFile("folder");
  library->addFile("lib.flb");  // itself: it would grow while being copied
  EXPECT_EQ(library->entryCount, 1);
  library->close();
  delete library;
  EXPECT_EQ(readAll("lib.flb"), before);

  // A full library: the 65,536th entry would wrap the count to 0.
  Bytes full = rawLibrary({{"last", Bytes{1, 0}}}, 65534);
  writeAll("full.flb", full);
  writeAll("more", Bytes{2, 0});
  library = openLibrary("full.flb");
  EXPECT_EQ(library->entryCount, 65535);
  library->addFile("more");
  EXPECT_EQ(library->entryCount, 65535);
  library->close();
  delete library;
  EXPECT_EQ(readAll("full.flb"), full);
}

TEST_F(FileLibraryTest, ExtractRoundTripsEveryByte) {
  std::vector<std::pair<std::string, Bytes>> files;
  // Covers the empty entry, a single byte, both sides of 1024, and a large odd size.
  for (size_t size : {0, 1, 1023, 1024, 1025, 300001}) {
    files.push_back({"f" + std::to_string(size), patternBytes(size, unsigned(size) + 1)});
  }
  build(files);
  fs::create_directory("out");
  // The source files are still in the parent directory. Extracting there would let the comparison
  // pass on the originals.
  fs::current_path("out");
  FileLibrary* library = openLibrary("../lib.flb");
  for (const auto& [name, data] : files) library->extractFile(name.c_str());
  library->extractFile("not_in_it");
  library->close();
  delete library;
  for (const auto& [name, data] : files) {
    ASSERT_TRUE(fs::exists(name)) << name;
    EXPECT_EQ(readAll(name), data) << name;
  }
  EXPECT_FALSE(fs::exists("not_in_it"));
  // Counts the six entries and nothing else, so a leftover scratch file would fail here too.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 6);
}

TEST_F(FileLibraryTest, ExtractRefusesHostileNamesAndKeepsTheOthers) {
  const char* hostile[] = {"", ".", "..", "../escape", "/tmp/abs", "a/b", "a\\b", "..\\up"};
  std::vector<RawEntry> entries;
  for (const char* name : hostile) entries.push_back({name, Bytes{'x'}});
  entries.push_back({"good", Bytes{'g'}});
  // Works one level down so that a file escaping to ".." lands where the test can see it. The
  // directory "a" exists so that "a/b" could really be created if the name were followed.
  fs::create_directories("out/a");
  writeAll("out/lib.flb", rawLibrary(entries));
  fs::current_path("out");
  FileLibrary* library = openLibrary();
  for (const char* name : hostile) library->extractFile(name);
  library->extractFile("good");
  library->close();
  delete library;
  fs::current_path("..");

  EXPECT_EQ(readAll("out/good"), Bytes{'g'});
  EXPECT_FALSE(fs::exists("escape"));
  EXPECT_FALSE(fs::exists("out/a/b"));
  EXPECT_FALSE(fs::exists("out/a\\b"));
  EXPECT_FALSE(fs::exists("out/..\\up"));
  std::vector<std::string> top;
  for (const auto& item : fs::directory_iterator(".")) top.push_back(item.path().filename());
  // Anything written above "out" would appear in this list, whatever its name.
  EXPECT_EQ(top, std::vector<std::string>{"out"});
}

TEST_F(FileLibraryTest, ExtractFailuresWriteNothingElsewhere) {
  build({{"entry", Bytes{1, 2, 3}}});
  FileLibrary* library = openLibrary();
  // The output cannot be created: a directory holds its name.
  fs::remove("entry");
  fs::create_directory("entry");
  library->extractFile("entry");
  EXPECT_TRUE(fs::is_directory("entry"));
  fs::remove("entry");
  // A link planted under the entry's name is not followed.
  fs::create_symlink("target", "entry");
  library->extractFile("entry");
  EXPECT_FALSE(fs::exists("target"));
  library->close();
  delete library;

  // An entry named like the library itself must not truncate it.
  Bytes self = rawLibrary({{"self.flb", Bytes{1, 2, 3}}});
  writeAll("self.flb", self);
  library = openLibrary("self.flb");
  library->extractFile("self.flb");
  library->close();
  delete library;
  EXPECT_EQ(readAll("self.flb"), self);
}

// A file size limit makes every write past it fail, as a full disk does,
// without needing one. The limit holds while the object lives.
class WriteLimit {
 public:
  explicit WriteLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal must be ignored before the limit applies, because its default action ends the
    // process. Once ignored, the write fails with EFBIG instead.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered, so the destructor can raise it again without special rights.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Puts back what this object found, so an inner limit that ends leaves the outer one in force.
  ~WriteLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(FileLibraryTest, FailedWritesLeaveEverythingAsItWas) {
  build({{"one", Bytes{1, 0}}, {"big", patternBytes(5000, 7)}});
  Bytes before = readAll("lib.flb");
  writeAll("more", patternBytes(3000, 9));
  fs::create_directory("out");
  writeAll("out/big", Bytes{'o', 'l', 'd'});
  {
    // The library is 5054 bytes long, so the limit is 6054, while adding "more" would need 21 +
    // 3000 bytes more.
    WriteLimit limit(before.size() + 1000);
    // add: the record and data do not fit; the file is cut back.
    FileLibrary* library = openLibrary();
    std::string why;
    // Starts as true so that the check below proves addFile set it to false: the fault was on the
    // writing side.
    bool sourceFault = true;
    EXPECT_FALSE(library->addFile("more", &why, &sourceFault));
    EXPECT_FALSE(sourceFault);
    EXPECT_EQ(why, std::strerror(EFBIG));
    EXPECT_EQ(library->entryCount, 2);
    EXPECT_TRUE(library->close());
    delete library;
    EXPECT_EQ(readAll("lib.flb"), before);

    // extract: the file under the entry's name keeps its bytes, and no
    // scratch file is left beside it.
    library = openLibrary();
    // The library is already open, so changing directory only affects where the extracted files
    // go.
    fs::current_path("out");
    {
      // Tighter than the outer limit, because the 5000 bytes of "big" would fit under that one.
      WriteLimit tighter(1000);
      EXPECT_FALSE(library->extractFile("big", &why));
    }
    EXPECT_EQ(why, "big: " + std::string(std::strerror(EFBIG)));
    // The earlier failure must leave the library usable, and the outer limit is wide enough for
    // this small entry.
    EXPECT_TRUE(library->extractFile("one", &why)) << why;
    fs::current_path("..");
    library->close();
    delete library;
  }
  EXPECT_EQ(readAll("out/big"), (Bytes{'o', 'l', 'd'}));
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator("out")) names.push_back(item.path().filename());
  // Directory order is not specified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big", "one"}));
}

// Each case breaks the chain so that following it blindly would loop, run off the end or find a
// false "want". The lookup has to miss and leave the stream at the end of the file, where a read
// gets nothing.
TEST_F(FileLibraryTest, DamagedChainsEndAtTheEndOfTheFile) {
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    int countDelta;
  };
  // The next record is expected at offset plus size. In the self-pointing case that is 10 + 0, the
  // same record again; in the link cases it is 10 + 2 = 12, where the name's tail reads as "want".
  // The -44 works because the second record's true offset is 54.
  const Case cases[] = {
      {"size past the end", {{"a", Bytes{1, 0}, 1000}, {"want", Bytes{7, 0}}}, 0},
      {"count beyond the chain", {{"a", Bytes{1, 0}}}, 40000},
      {"chain pointing back at itself", {{"a", Bytes{1, 0}, -2, -21}, {"b", Bytes{}}}, 65000},
      {"size wrapping 32 bits", {{"a", Bytes{1, 0}, 0xFFFFFFF0ll}, {"want", Bytes{7, 0}}}, 0},
      // Links that land inside a record: bytes 2.. of the name "xxwant"
      // read as a record would be an entry "want". Into its own record:
      {"link into its own record", {{"xxwant", Bytes{1, 0}, 0, -21}}, 1},
      // and back into an earlier one, from the second record.
      {"link back into an earlier record", {{"xxwant", Bytes{1, 0}}, {"b", Bytes{2, 0}, 0, -44}}, 1},
  };
  for (const auto& c : cases) {
    writeAll("bad.flb", rawLibrary(c.entries, c.countDelta));
    FileLibrary* library = openLibrary("bad.flb");
    uint16_t words[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    library->find("want");
    library->readWords(words, 4);
    EXPECT_EQ(words[0], 0xEEEE) << c.what;
    EXPECT_EQ(std::ftell(library->file), long(fs::file_size("bad.flb"))) << c.what;
    library->extractFile("want");
    EXPECT_FALSE(fs::exists("want")) << c.what;
    library->close();
    delete library;
  }

  // An entry cut short by the end of the file: extract stops there.
  writeAll("short.flb", rawLibrary({{"cut", patternBytes(1500, 3), 5000}}));
  FileLibrary* library = openLibrary("short.flb");
  library->extractFile("cut");
  library->close();
  delete library;
  // The record claims 6500 bytes, but only the 1500 that exist are written.
  EXPECT_EQ(readAll("cut"), patternBytes(1500, 3));
}

TEST_F(FileLibraryTest, CheckSaysWhereTheChainBreaks) {
  struct Case {
    const char* what;
    Bytes bytes;
    // Entries that passed before the fault, which is also how often the callback must have run.
    uint32_t entryIndex;
    // Start of the record at fault, or the end of the chain when it is whole. In the first case
    // that is 32 + 21 = 53.
    long offset;
    const char* problem;
  };
  Bytes wrongTag = rawLibrary({});
  wrongTag[0] = 'X';
  Bytes cutRecord = rawLibrary({{"a", Bytes{1}}, {"b", Bytes{2}}});
  // The first entry ends at 32, so only 10 bytes of the second record's 21 remain.
  cutRecord.resize(32 + 10);
  const Case cases[] = {
      {"whole", rawLibrary({{"a", Bytes{1}}, {"b", Bytes{}}}), 2, 53, nullptr},
      {"header cut", Bytes{'K', 'e'}, 0, 0, "header"},
      {"wrong tag", wrongTag, 0, 0, "tag"},
      {"data past the end", rawLibrary({{"a", Bytes{1}}, {"b", Bytes{2}, 9}}), 1, 32, "data runs past"},
      {"count beyond the chain", rawLibrary({{"a", Bytes{1}}}, 2), 1, 32, "chain ends"},
      {"record cut", cutRecord, 1, 32, "record runs past"},
      {"offset not behind record", rawLibrary({{"a", Bytes{1}, 0, 4}}), 0, 10, "data offset"},
      {"count short of the chain", rawLibrary({{"a", Bytes{1}}, {"b", Bytes{2}}}, -1), 1, 32, "follow"},
  };
  // Problems are matched by a part of their text, so the full wording may change as long as that
  // part stays.
  for (const auto& c : cases) {
    writeAll("c.flb", c.bytes);
    FileLibrary* library = openLibrary("c.flb");
    std::vector<std::string> names;
    LibraryDamage damage;
    // The callback takes a plain context pointer, so the lambda captures nothing and receives the
    // name list through that pointer.
    bool whole =
        library->check([](const LibraryEntry& entry, long,
                          void* context) { static_cast<std::vector<std::string>*>(context)->push_back(entry.name); },
                       &names, &damage);
    EXPECT_EQ(whole, c.problem == nullptr) << c.what;
    EXPECT_EQ(damage.entryIndex, c.entryIndex) << c.what;
    EXPECT_EQ(damage.offset, c.offset) << c.what;
    if (c.problem) {
      ASSERT_NE(damage.problem, nullptr) << c.what;
      EXPECT_NE(std::string(damage.problem).find(c.problem), std::string::npos) << damage.problem;
    }
    // An entry whose own data or offset is wrong must not reach the callback: "data past the end"
    // reports one name although the count says two.
    EXPECT_EQ(names.size(), size_t(c.entryIndex)) << c.what;
    library->close();
    delete library;
  }
}

}  // namespace
