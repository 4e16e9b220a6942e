#pragma once
// Recorded speech for the voice tests, made with espeak-ng and converted by sox to mono
// 32-bit float at 48,000 Hz.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace voice_test {

inline std::vector<float> spoken(const std::string& text, unsigned rate = 48000) {
  const std::string stem =
      "/tmp/tarvi_speech_" + std::to_string(::getpid()) + "_" + std::to_string(rate);
  const std::string cmd = "espeak-ng -w " + stem + ".wav '" + text + "' && sox " + stem +
                          ".wav -r " + std::to_string(rate) +
                          " -c 1 -b 32 -e floating-point -t raw " + stem + ".raw";
  std::vector<float> out;
  if (std::system(cmd.c_str()) != 0)
    return out;
  if (FILE* f = std::fopen((stem + ".raw").c_str(), "rb")) {
    float buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, sizeof(float), 4096, f)) > 0)
      out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  std::remove((stem + ".wav").c_str());
  std::remove((stem + ".raw").c_str());
  return out;
}

// Steady white noise at an RMS of `rms`.
inline std::vector<float> noise(std::size_t n, float rms, unsigned seed = 5) {
  std::vector<float> out(n);
  for (float& x : out) {
    seed = seed * 1103515245u + 12345u;
    x = (static_cast<float>((seed >> 8) & 0xffff) / 65535.0f - 0.5f) * rms * 3.4641f;
  }
  return out;
}

} // namespace voice_test
