// Tone measurement for the sound tests: the frequency of a periodic signal from its rising
// crossings of the mean (with hysteresis against ripple and noise), and its RMS level.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tone {

struct Measure {
  double freq = 0.0;  // Hz; 0 when fewer than two periods were seen
  double rms = 0.0;   // about the mean
  int periods = 0;
};

// Every stride-th sample of s[0 .. n) at the given rate (stride 2 picks one side of a stereo
// stream).
inline Measure measure(const int16_t *s, size_t n, size_t stride, double rate) {
  Measure m;
  const size_t count = n / stride;
  if (count < 4) return m;
  double mean = 0.0, sq = 0.0;
  for (size_t i = 0; i < count; i++) mean += s[i * stride];
  mean /= double(count);
  for (size_t i = 0; i < count; i++) sq += (s[i * stride] - mean) * (s[i * stride] - mean);
  m.rms = std::sqrt(sq / double(count));
  const double hyst = 0.3 * m.rms;
  if (hyst <= 0.0) return m;
  bool armed = false;
  double first = -1.0, last = -1.0;
  for (size_t i = 1; i < count; i++) {
    const double v = s[i * stride] - mean, prev = s[(i - 1) * stride] - mean;
    if (v < -hyst) armed = true;
    if (armed && prev < hyst && v >= hyst) {
      const double t = double(i - 1) + (hyst - prev) / (v - prev);
      if (first < 0.0) first = t;
      else m.periods++;
      last = t;
      armed = false;
    }
  }
  if (m.periods >= 2) m.freq = m.periods * rate / (last - first);
  return m;
}

inline Measure measure(const std::vector<int16_t> &s, size_t stride, double rate) {
  return measure(s.data(), s.size(), stride, rate);
}

// Reads the samples of a 16-bit PCM WAV file (its "data" chunk); empty when it is not one.
inline std::vector<int16_t> read_wav(const std::vector<uint8_t> &b, unsigned *channels, unsigned *rate) {
  auto u16 = [&](size_t o) { return unsigned(b[o] | b[o + 1] << 8); };
  auto u32 = [&](size_t o) { return uint32_t(u16(o) | uint32_t(u16(o + 2)) << 16); };
  std::vector<int16_t> out;
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 12) != "WAVE")
    return out;
  for (size_t o = 12; o + 8 <= b.size();) {
    const std::string id(b.begin() + long(o), b.begin() + long(o) + 4);
    const size_t len = u32(o + 4), body = o + 8;
    if (body + len > b.size()) break;
    if (id == "fmt " && len >= 16) {
      if (u16(body) != 1 || u16(body + 14) != 16) return out;
      *channels = u16(body + 2);
      *rate = u32(body + 4);
    } else if (id == "data") {
      out.resize(len / 2);
      for (size_t i = 0; i < out.size(); i++) out[i] = int16_t(u16(body + 2 * i));
      return out;
    }
    o = body + len + (len & 1);
  }
  return out;
}

}  // namespace tone
