// Synthesises the reply sound: a soft two-note chime (a rising fourth) with a gentle attack and a
// bell-like decay, written as 16-bit mono WAV; the build encodes it to MP3.
//
//   reply_sound <output.wav>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 44100;

void put16(std::FILE* file, std::uint16_t value) {
  const unsigned char bytes[] = {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)};
  std::fwrite(bytes, 1, 2, file);
}

void put32(std::FILE* file, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    const unsigned char byte = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
    std::fwrite(&byte, 1, 1, file);
  }
}

// One bell-like note: the fundamental with two soft partials, a 6 ms attack, exponential decay.
void addNote(std::vector<double>& samples, double startSeconds, double frequency, double gain, double decay) {
  const int start = static_cast<int>(startSeconds * kRate);
  for (int i = 0; start + i < static_cast<int>(samples.size()); ++i) {
    const double t = i / static_cast<double>(kRate);
    const double attack = std::min(1.0, t / 0.006);
    const double envelope = attack * std::exp(-t / decay);
    const double phase = 2.0 * std::numbers::pi * frequency * t;
    const double tone = std::sin(phase) + 0.28 * std::sin(2.0 * phase) * std::exp(-t / (decay * 0.5)) +
                        0.12 * std::sin(3.01 * phase) * std::exp(-t / (decay * 0.3));
    samples[start + i] += gain * envelope * tone;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reply_sound <output.wav>\n");
    return 2;
  }
  std::vector<double> samples(static_cast<std::size_t>(kRate * 0.9), 0.0);
  addNote(samples, 0.0, 880.0, 0.32, 0.16);     // A5
  addNote(samples, 0.11, 1174.66, 0.30, 0.24);  // D6
  // A short fade at the end so the file stops on silence.
  const int fade = kRate / 20;
  for (int i = 0; i < fade; ++i) samples[samples.size() - 1 - i] *= i / static_cast<double>(fade);

  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::fprintf(stderr, "reply_sound: cannot write %s\n", argv[1]);
    return 1;
  }
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::fwrite("RIFF", 1, 4, file);
  put32(file, 36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, file);
  put32(file, 16);
  put16(file, 1);  // PCM
  put16(file, 1);  // mono
  put32(file, kRate);
  put32(file, kRate * 2);
  put16(file, 2);
  put16(file, 16);
  std::fwrite("data", 1, 4, file);
  put32(file, dataBytes);
  for (double sample : samples) {
    const double clipped = std::fmax(-1.0, std::fmin(1.0, sample));
    put16(file, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clipped * 32767.0))));
  }
  const bool ok = std::fclose(file) == 0;
  return ok ? 0 : 1;
}
