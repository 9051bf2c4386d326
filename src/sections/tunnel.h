// The lit tunnel of section three: fixed angle/depth coordinates per pixel,
// a scroll that moves along depth and swings around the angle, and a light
// map that fades the far end into black.
#pragma once

#include <cstdint>

// Per pixel, a level 0..31 already shifted into FadeTable position (x 32).
extern uint16_t LightMap[320 * 200];

// TexCoordMap: angle in the high byte, depth in the low.
void buildTunnelMap();
void buildLightMap();
void stepTunnel();
void applyLight();
void applyLightTo(uint16_t* picture);
// mapTexture then applyLight, in one pass over BackBuffer.
void mapLitTunnel();
