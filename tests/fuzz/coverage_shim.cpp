// g++ has no libFuzzer coverage mode: its -fsanitize-coverage=trace-pc calls
// land here (this definition replaces libFuzzer's refusing one at link time)
// and are folded into one table of 8-bit counters that libFuzzer reads as
// its coverage signal.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {
std::uint8_t counters[1 << 16];
__attribute__((constructor, no_sanitize_coverage)) void register_counters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + sizeof counters);
}
}  // namespace

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 16)) & 0xFFFF];
}
