// Decodes one .xz stream with Quarn's decoder and with liblzma, checks both
// outputs against the original, and prints the compressed bits per output
// byte and the throughput of each (MiB of output per second) with their
// ratio. A round takes the best of several runs of each decoder; the figures
// are the medians over the rounds, the ratio that of each round's bests.
// Pin it to one core (taskset) for steadier figures.
//
//   xz_bench <original file> <its .xz stream> [runs per round] [rounds]
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "decompress/heap.h"
#include "decompress/xz/xz.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "xz_bench: cannot read %s\n", path);
    std::exit(1);
  }
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// As the boot image decodes: CRC table, state from the heap, one call.
bool decode_with_quarn(const bytes& stream, bytes* out) {
  alignas(8) static uint8_t heap[30 * 1024];
  heap_start = reinterpret_cast<uintptr_t>(heap);
  heap_limit = heap_start + sizeof heap;
  heap_top = 0;
  heap_live_count = 0;
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (s == nullptr) return false;
  xz_buf b = {stream.data(), 0, stream.size(), out->data(), 0, out->size()};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  return ret == XZ_STREAM_END && b.out_pos == out->size();
}

bool decode_with_liblzma(const bytes& stream, bytes* out) {
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0;
  size_t out_pos = 0;
  const lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos,
                                                 stream.size(), out->data(), &out_pos, out->size());
  return ret == LZMA_OK && out_pos == out->size();
}

struct decoder {
  const char* name;
  bool (*decode)(const bytes&, bytes*);
  std::vector<double> best_seconds;  // per round
};

double seconds_for(const decoder& d, const bytes& stream, bytes* out) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = d.decode(stream, out);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!ok) {
    std::fprintf(stderr, "xz_bench: %s failed to decode the stream\n", d.name);
    std::exit(1);
  }
  return elapsed.count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: xz_bench <original file> <its .xz stream> [runs per round] [rounds]\n");
    return 2;
  }
  const bytes original = read_file(argv[1]);
  const bytes stream = read_file(argv[2]);
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;

  decoder decoders[] = {{"quarn", decode_with_quarn, {}}, {"liblzma", decode_with_liblzma, {}}};
  bytes out(original.size());
  for (auto& d : decoders) {
    std::fill(out.begin(), out.end(), 0);  // also brings the pages in before timing
    seconds_for(d, stream, &out);
    if (out != original) {
      std::fprintf(stderr, "xz_bench: %s decoded the stream to something else\n", d.name);
      return 1;
    }
  }
  // Alternate the decoders so that both see the same machine conditions.
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    for (auto& d : decoders) d.best_seconds.push_back(1e9);
    for (int run = 0; run < runs; ++run) {
      for (auto& d : decoders)
        d.best_seconds.back() = std::min(d.best_seconds.back(), seconds_for(d, stream, &out));
    }
    ratios.push_back(decoders[1].best_seconds.back() / decoders[0].best_seconds.back());
  }

  const double mib = static_cast<double>(original.size()) / (1024.0 * 1024.0);
  std::printf(
      "stream: %zu bytes (%.3f bits per output byte), decoding to %.2f MiB; "
      "median of %d rounds, each the best of %d runs\n",
      stream.size(), 8.0 * static_cast<double>(stream.size()) / original.size(), mib, rounds, runs);
  for (const auto& d : decoders)
    std::printf("%-8s %8.1f MiB/s\n", d.name, mib / median(d.best_seconds));
  std::printf("ratio    %8.3f (quarn / liblzma; rounds from %.3f to %.3f)\n", median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
