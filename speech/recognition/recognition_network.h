#pragma once

// The search graph of the expected phrase, its competitors and the background loop.
// Filled in with the network builder; the engine state owns the one of the last evaluation.
struct RecognitionNetwork {};
