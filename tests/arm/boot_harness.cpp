// The boot harness: an ARM test program that QEMU's loader starts on the
// virt board (supervisor mode, or HYP mode with virtualization=on) beside a
// Quarn image placed in memory with its test kernel. Each case sets the
// processor up as a boot loader, a debug monitor or the EFI stub would leave
// it and enters the image; the test kernel then reports what it was handed.
// The "shim" case instead exercises the hyp shim's install routine and call
// interface directly and ends with its own status; "cache-call" calls one of
// the image's cache routines or dispatchers as the start-up code does, and
// "lookup" has the processor table looked up through the clean dispatcher
// (caches pending, so no routine does cache work) and prints the row found.
//
// Command line: <case> key=value ... (hex values; see harness_arguments).
#include <stdint.h>

#include "boot/cp15.h"
#include "runner/runner.h"
#include "runner/semihosting.h"

// What harness_call_cache_routine loads, in this order (boot_harness_cpu.S).
struct cache_call {
  uint32_t start, end, midr, kdest;
};

extern "C" {
uint32_t harness_cpsr();
void harness_hyp_to_svc();
[[noreturn]] void harness_jump(uint32_t address, uint32_t r0, uint32_t r1, uint32_t r2);
[[noreturn]] void harness_enter_user(uint32_t address, uint32_t r1, uint32_t r2);
void harness_svc_mmu_on(const uint32_t* table);
void harness_hyp_mmu_on(const uint64_t* table, uint32_t hmair0, uint32_t htcr);
uint32_t harness_install_changes(uint32_t install);
uint32_t harness_hvc_changes(uint32_t call, uint32_t argument, uint32_t* result);
uint32_t harness_call_cache_routine(uint32_t routine, const cache_call* call);
extern uint32_t other_hyp_vectors[];
extern uint32_t read_hvbar_in_hyp[];
}

namespace {

constexpr uint32_t mode_mask = 0x1f;
constexpr uint32_t mode_svc = 0x13;
constexpr uint32_t mode_hyp = 0x1a;
constexpr uint32_t psr_i = 1u << 7;
constexpr uint32_t hyp_shim_bad_call = 0x0badca11;
constexpr uint32_t call_marker = 0x5105;  // other_hyp_vectors' slot 5

// The HYP registers the shim configures, in the order that
// read_hyp_config and write_hyp_config use.
struct hyp_config {
  uint32_t hvbar, hcr, hcptr, hstr;
  uint32_t hsctlr, hdcr, sctlr, vpidr;
  uint32_t vmpidr, id_pfr1, icc_hsre, ich_hcr;
};

extern "C" void read_hyp_config(hyp_config* config);
extern "C" void write_hyp_config(const hyp_config* config);

// What the command line gives, as addresses in the harness's memory.
struct harness_arguments {
  uint32_t image = 0;         // where the image file was placed
  uint32_t efi_entry = 0;     // efi_handoff_entry in it
  uint32_t install = 0;       // hyp_shim_install in it
  uint32_t shim_vectors = 0;  // hyp_shim_vectors in it
  uint32_t kernel = 0;        // kernel address for efi_handoff_entry
  uint32_t tree = 0;          // device tree and its size
  uint32_t tree_size = 0;
  uint32_t machine = 0;  // machine number for the boot-loader entries
  uint32_t routine = 0;  // a cache routine or dispatcher in the image
  uint32_t start = 0;    // the range it is given
  uint32_t end = 0;
  uint32_t midr = 0;   // the main ID value it is given
  uint32_t kdest = 0;  // kernel_dest with caches_pending_bit
  uint32_t table = 0;  // processor_op_table in the image
};

bool parse_hex(const char* text, uint32_t& value) {
  if (text[0] != '0' || text[1] != 'x' || text[2] == 0) return false;
  value = 0;
  for (const char* p = text + 2; *p != 0; ++p) {
    const char c = *p;
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  return true;
}

// Splits "word word ..." in place; returns the next word or null.
char* next_word(char*& cursor) {
  while (*cursor == ' ') ++cursor;
  if (*cursor == 0) return nullptr;
  char* word = cursor;
  while (*cursor != 0 && *cursor != ' ') ++cursor;
  if (*cursor == ' ') *cursor++ = 0;
  return word;
}

bool set_argument(harness_arguments& args, const char* key, uint32_t value) {
  struct field {
    const char* key;
    uint32_t harness_arguments::*member;
  };
  // clang-format off
  const field fields[] = {
      {"image", &harness_arguments::image},       {"efi_entry", &harness_arguments::efi_entry},
      {"install", &harness_arguments::install},   {"shim_vectors", &harness_arguments::shim_vectors},
      {"kernel", &harness_arguments::kernel},     {"tree", &harness_arguments::tree},
      {"tree_size", &harness_arguments::tree_size}, {"machine", &harness_arguments::machine},
      {"routine", &harness_arguments::routine},   {"start", &harness_arguments::start},
      {"end", &harness_arguments::end},           {"midr", &harness_arguments::midr},
      {"kdest", &harness_arguments::kdest},       {"table", &harness_arguments::table},
  };
  // clang-format on
  for (const field& f : fields) {
    if (same_text(key, f.key)) {
      args.*f.member = value;
      return true;
    }
  }
  return false;
}

bool parse_arguments(char* cursor, const char*& case_name, harness_arguments& args) {
  case_name = next_word(cursor);
  if (case_name == nullptr) return false;
  while (char* word = next_word(cursor)) {
    char* value = word;
    while (*value != 0 && *value != '=') ++value;
    if (*value != '=') return false;
    *value++ = 0;
    uint32_t number;
    if (!parse_hex(value, number) || !set_argument(args, word, number)) {
      print("harness: bad argument ");
      print(word);
      print("\n");
      return false;
    }
  }
  return true;
}

uint32_t current_mode() { return harness_cpsr() & mode_mask; }

// A HYP configuration far from neutral: traps of the lower modes on, the
// PL1 system control register with CP15BEN clear and WXN and UWXN set,
// made-up identification, and HPMN (the counters the lower modes may use)
// at dirty_hpmn rather than the reset value. hyp_shim_install must undo all
// of it but HPMN.
constexpr uint32_t dirty_hpmn = 3;

void make_hyp_config_dirty() {
  hyp_config c;
  read_hyp_config(&c);
  c.hcr = (1u << 22) | (1u << 21) | (1u << 19);                         // TSW, TAC, TSC
  c.hcptr = (1u << 20) | (1u << 11) | (1u << 10);                       // TTA, TCP11, TCP10
  c.hstr = 1u << 15;                                                    // CP15 c15 accesses
  c.hdcr = dirty_hpmn | (1u << 9) | (1u << 8) | (1u << 6) | (1u << 5);  // TDA, TDE, TPM, TPMCR
  c.sctlr = (c.sctlr & ~(1u << 5)) | (1u << 20) | (1u << 19);
  c.vpidr = 0x12345678;
  c.vmpidr = 0x80000f0f;
  c.icc_hsre &= ~(1u << 3);  // lower modes may not set their own ICC_SRE
  c.ich_hcr = 1;             // virtual CPU interface on
  write_hyp_config(&c);
}

// Short-descriptor sections mapping all 4 GiB to themselves: RAM (1 to
// 2 GiB on virt) write-back cacheable, the rest device memory.
alignas(16384) uint32_t svc_sections[4096];

void map_svc_identity() {
  constexpr uint32_t section = 0x2, access_rw = 3u << 10, device = 1u << 2;
  constexpr uint32_t write_back = (1u << 12) | (1u << 3) | (1u << 2);  // TEX 1, C, B
  for (uint32_t i = 0; i < 4096; ++i) {
    const bool ram = i >= 0x400 && i < 0x800;
    svc_sections[i] = i << 20 | section | access_rw | (ram ? write_back : device);
  }
  harness_svc_mmu_on(svc_sections);
}

// Long-descriptor 1 GiB blocks for the HYP translation regime, the same
// split as above. HMAIR0 attribute 0 is write-back memory, 1 device.
alignas(32) uint64_t hyp_blocks[4];

void map_hyp_identity() {
  constexpr uint64_t block = 0x1, access_flag = 1u << 10, ap_rw = 1u << 6;
  constexpr uint64_t inner_shareable = 3u << 8, attr_device = 1u << 2;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint64_t base = static_cast<uint64_t>(i) << 30;
    hyp_blocks[i] = base | block | access_flag | ap_rw | (i == 1 ? inner_shareable : attr_device);
  }
  constexpr uint32_t hmair0 = 0x000004ff;  // attr 0: normal write-back, attr 1: device
  constexpr uint32_t htcr = 0x80003500;    // T0SZ 0, write-back walks, inner shareable
  harness_hyp_mmu_on(hyp_blocks, hmair0, htcr);
}

using efi_entry_function = void (*)(uint32_t kernel, uint32_t tree, uint32_t tree_size);

[[noreturn]] void call_efi_entry(const harness_arguments& args) {
  reinterpret_cast<efi_entry_function>(args.efi_entry)(args.kernel, args.tree, args.tree_size);
  print("FAIL: efi_handoff_entry returned\n");
  semihosting_exit(1);
}

// The supervisor-mode cases run with IRQ masked and FIQ not, so that the
// kernel shows whether the entry kept the caller's masks.
void set_svc_masks() { __asm__ volatile("msr cpsr_c, %0" ::"I"(mode_svc | psr_i) : "memory"); }

bool require_mode(uint32_t mode) {
  if (current_mode() == mode) return true;
  print("harness: started in the wrong mode for this case\n");
  return false;
}

// hyp_shim_install in HYP mode configures the HYP registers and preserves
// every register but its two scratch registers; in supervisor mode it
// changes nothing at all. Then the call interface, from supervisor mode.
int run_shim_case(const harness_arguments& args) {
  make_hyp_config_dirty();
  hyp_config before;
  read_hyp_config(&before);
  check_equal("registers changed by install in HYP mode", 0, harness_install_changes(args.install),
              0);
  hyp_config after;
  read_hyp_config(&after);
  const uint32_t midr = cp15_read(MIDR);
  const uint32_t mpidr = cp15_read(MPIDR);
  check_equal("HVBAR", 0, after.hvbar, args.shim_vectors);
  check_equal("HCR", 0, after.hcr, 0);
  // TCPAC, TTA, TASE, TCP11, TCP10: the traps an ARMv7 core with the
  // virtualization extensions has (the other bits read as one).
  check_equal("HCPTR", 0, after.hcptr & 0x80108c00u, 0);
  check_equal("HSTR", 0, after.hstr, 0);
  // M, A, C, I, WXN, FI, EE, TE: every HSCTLR bit with a meaning.
  check_equal("HSCTLR", 0, after.hsctlr & 0x42281007u, 0);
  check_equal("HDCR", 0, after.hdcr, before.hdcr & HDCR_HPMN);
  check_equal("SCTLR CP15BEN", 0, after.sctlr & SCTLR_CP15BEN, SCTLR_CP15BEN);
  check_equal("SCTLR WXN, UWXN", 0, after.sctlr & (SCTLR_WXN | SCTLR_UWXN), 0);
  constexpr uint32_t shim_sctlr_bits =
      SCTLR_WXN | SCTLR_UWXN | SCTLR_ITD | SCTLR_SED | SCTLR_CP15BEN;
  check_equal("SCTLR other bits", 0, after.sctlr & ~shim_sctlr_bits,
              before.sctlr & ~shim_sctlr_bits);
  check_equal("VPIDR", 0, after.vpidr, midr);
  check_equal("VMPIDR", 0, after.vmpidr, mpidr);
  if ((after.id_pfr1 & ID_PFR1_GIC) != 0) {
    print("harness: GIC system registers present\n");
    check_equal("ICC_HSRE SRE and Enable", 0, after.icc_hsre & (ICC_HSRE_SRE | ICC_HSRE_ENABLE),
                ICC_HSRE_SRE | ICC_HSRE_ENABLE);
    check_equal("ICH_HCR", 0, after.ich_hcr, 0);
  }

  harness_hyp_to_svc();
  const uint32_t sctlr_before = cp15_read(SCTLR);
  check_equal("registers changed by install in supervisor mode", 0,
              harness_install_changes(args.install), 0);
  const uint32_t sctlr_after = cp15_read(SCTLR);
  check_equal("SCTLR after install in supervisor mode", 0, sctlr_after, sctlr_before);

  // Call 1 continues in HYP mode at read_hvbar_in_hyp, which answers HVBAR.
  const uint32_t read_hvbar = reinterpret_cast<uint32_t>(read_hvbar_in_hyp);
  uint32_t result = 0;
  check_equal("registers changed by call 1", 0, harness_hvc_changes(1, read_hvbar, &result), 0);
  check_equal("HVBAR before the calls", 0, result, args.shim_vectors);

  const uint32_t bad_calls[] = {2, 3, 0xffffffff};
  for (uint32_t call : bad_calls) {
    check_equal("registers changed by a bad call", call, harness_hvc_changes(call, 0x1000, &result),
                0);
    check_equal("result of a bad call", call, result, hyp_shim_bad_call);
  }
  harness_hvc_changes(1, read_hvbar, &result);
  check_equal("HVBAR after the bad calls", 0, result, args.shim_vectors);

  const uint32_t other = reinterpret_cast<uint32_t>(other_hyp_vectors);
  check_equal("registers changed by call 0", 0, harness_hvc_changes(0, other, &result), 0);
  check_equal("result of call 0", 0, result, 0);
  harness_hvc_changes(0x77, 0, &result);  // now served by the other table's slot 5
  check_equal("the next HVC runs the other table's slot 5", 0, result, call_marker);
  return any_check_failed() ? 1 : 0;
}

// The matched row's number, from where the dispatcher left rowp.
void print_row(uint32_t rowp, uint32_t table) {
  constexpr uint32_t row_bytes = 20;
  print("harness: row ");
  print_hex((rowp - table) / row_bytes);
  print("\n");
}

int run_case(const char* name, const harness_arguments& args) {
  if (same_text(name, "loader-hyp")) {
    if (!require_mode(mode_hyp)) return 2;
    make_hyp_config_dirty();
    harness_jump(args.image, 0, args.machine, args.tree);
  }
  if (same_text(name, "loader-user")) {
    if (!require_mode(mode_svc)) return 2;
    harness_enter_user(args.image, args.machine, args.tree);
  }
  if (same_text(name, "efi-svc-mmu-on")) {
    if (!require_mode(mode_svc)) return 2;
    set_svc_masks();
    map_svc_identity();
    call_efi_entry(args);
  }
  if (same_text(name, "efi-svc-mmu-off")) {
    if (!require_mode(mode_svc)) return 2;
    set_svc_masks();
    call_efi_entry(args);
  }
  if (same_text(name, "efi-hyp-mmu-off")) {
    if (!require_mode(mode_hyp)) return 2;
    make_hyp_config_dirty();
    call_efi_entry(args);
  }
  if (same_text(name, "efi-hyp-mmu-on")) {
    if (!require_mode(mode_hyp)) return 2;
    // The firmware's HYP configuration must survive: traps that matter only
    // to the lower modes, which never run on this path.
    hyp_config c;
    read_hyp_config(&c);
    c.hcr = (1u << 21) | (1u << 19);  // TAC, TSC
    c.hdcr = (c.hdcr & HDCR_HPMN) | (1u << 6) | (1u << 5);
    write_hyp_config(&c);
    map_hyp_identity();
    call_efi_entry(args);
  }
  if (same_text(name, "cache-call")) {
    const cache_call call = {args.start, args.end, args.midr, args.kdest};
    harness_call_cache_routine(args.routine, &call);
    print("harness: the cache routine returned\n");
    return 0;
  }
  if (same_text(name, "lookup")) {
    constexpr uint32_t caches_pending = 1;
    const cache_call call = {0, 0, 0, caches_pending};
    print_row(harness_call_cache_routine(args.routine, &call), args.table);
    return 0;
  }
  if (same_text(name, "shim")) {
    if (!require_mode(mode_hyp)) return 2;
    return run_shim_case(args);
  }
  print("harness: unknown case\n");
  return 2;
}

}  // namespace

int test_main(const char* arguments) {
  static char line[256];
  uint32_t i = 0;
  for (; arguments[i] != 0 && i + 1 < sizeof line; ++i) line[i] = arguments[i];
  line[i] = 0;
  const char* name;
  harness_arguments args;
  if (!parse_arguments(line, name, args)) return 2;
  return run_case(name, args);
}
