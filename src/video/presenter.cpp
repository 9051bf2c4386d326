// Stand-in until the presenter lands.
#include "video/presenter.h"

void Presenter::waitForRetrace() {}
void Presenter::present(const uint16_t*) {}
