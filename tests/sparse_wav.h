#pragma once
// Large files for the size limits, made sparse so that they take no room and no time.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace pelutiko {

// A 16 kHz mono 16-bit WAV whose header announces `samples` samples of silence, extended to
// `fileBytes` (at least the header and the samples) without writing them.
inline bool WriteSparseWav(const std::filesystem::path& path, uint32_t samples, uint64_t fileBytes) {
  auto put32 = [](std::string& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift));
  };
  auto put16 = [](std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  };
  const uint32_t dataBytes = samples * 2;
  std::string header = "RIFF";
  put32(header, 36 + dataBytes);
  header += "WAVEfmt ";
  put32(header, 16);
  put16(header, 1);  // PCM
  put16(header, 1);  // mono
  put32(header, 16000);
  put32(header, 32000);
  put16(header, 2);
  put16(header, 16);
  header += "data";
  put32(header, dataBytes);
  {
    std::ofstream out(path, std::ios::binary);
    if (!out.write(header.data(), static_cast<std::streamsize>(header.size()))) return false;
  }
  std::error_code error;
  std::filesystem::resize_file(path, fileBytes, error);
  return !error;
}

// A file of `bytes` zero bytes, none of them written.
inline bool WriteSparseFile(const std::filesystem::path& path, uint64_t bytes) {
  std::ofstream(path, std::ios::binary).close();
  std::error_code error;
  std::filesystem::resize_file(path, bytes, error);
  return !error;
}

}  // namespace pelutiko
