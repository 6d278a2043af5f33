#pragma once

// The search engine that aligns feature frames to a recognition network.
// Filled in with the decoder itself; the engine state owns one per loaded unit.
struct ViterbiDecoder {};
