// Reads an 8000 Hz mono 16-bit PCM WAV file, the only format the Vellora
// filter streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file's samples; false with `error` set (a sentence naming the file and
// what is wrong with it) for a file that cannot be read or has another format.
bool ReadWavInput(const std::string& path, std::vector<int16_t>& samples, std::string& error);
