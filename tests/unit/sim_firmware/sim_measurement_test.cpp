// The simulated measurement protocols: what a scenario's logs and
// final-events tables look like to the firmware's caller, and how
// HashLogExtendEvent and MapPcrToMrIndex check their arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi_guids.h"
#include "efi_memory.h"
#include "tests/sim_firmware/machine.h"

namespace {

using bytes = std::vector<uint8_t>;

// Works on the machine that is current, so the test has to construct one first. The type argument
// has to fit the GUID, as the cast does not check it.
template <typename protocol>
protocol* locate(const EFI_GUID& guid) {
  void* interface = nullptr;
  EXPECT_EQ(sim::machine::current().system_table()->BootServices->LocateProtocol(&guid, nullptr,
                                                                                 &interface),
            EFI_SUCCESS);
  return static_cast<protocol*>(interface);
}

// A valid event for PCR or register index, with a 4-byte payload.
bytes event_for(uint32_t index, uint16_t header_size = 14) {
  // 4 bytes of total size, a 14-byte header and 4 bytes of payload make 22. The header consists of
  // its own size (4), version (2), index (4) and type (4).
  bytes e(22, 0);
  const uint32_t size = 22;
  const uint16_t version = 1;
  const uint32_t type = 6;
  memcpy(&e[0], &size, 4);
  const uint32_t header_size32 = header_size;
  memcpy(&e[4], &header_size32, 4);
  memcpy(&e[8], &version, 2);
  // The fields are packed and the index begins at offset 10, which is not aligned for a 32-bit
  // write, hence memcpy.
  memcpy(&e[10], &index, 4);
  memcpy(&e[14], &type, 4);
  return e;
}

TEST(sim_tcg2, get_event_log_answers_from_the_scenario_logs) {
  sim::measurement_setup tpm;
  // A log of 100 bytes whose last entry starts at offset 60, reported as truncated. The second log
  // has no bytes at all.
  tpm.logs.push_back({EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, bytes(100, 0x11), 60, false, true});
  tpm.logs.push_back({EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, {}, std::nullopt, true, false});
  tpm.final_events = bytes(16, 0);
  sim::machine m{sim::scenario().tcg2(tpm)};
  auto* tcg2 = locate<EFI_TCG2_PROTOCOL>(EFI_TCG2_PROTOCOL_GUID);

  // Starts at 1 so that a zero address later on can only come from the call.
  EFI_PHYSICAL_ADDRESS start = 1, last = 1;
  BOOLEAN truncated = 0;
  EXPECT_EQ(tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &start, &last, &truncated),
            EFI_SUCCESS);
  ASSERT_NE(start, 0u);
  EXPECT_LT(start, sim::four_gib);
  // The last entry's address points at its start, not at the end of the log, which is at start +
  // 100.
  EXPECT_EQ(last, start + 60);
  EXPECT_EQ(truncated, EFI_TRUE);
  EXPECT_EQ(bytes(reinterpret_cast<uint8_t*>(start), reinterpret_cast<uint8_t*>(start) + 100),
            bytes(100, 0x11));

  EXPECT_EQ(tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &start, &last, &truncated),
            EFI_SUCCESS);
  // The format is supported but has no log, which is success with zero addresses. A caller has to
  // check the address as well as the status.
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(tcg2->GetEventLog(tcg2, 4, &start, &last, &truncated), EFI_INVALID_PARAMETER);
  // The unsupported format 4 is recorded too, in the order of the calls.
  EXPECT_EQ(m.tcg2()->formats_asked(), (std::vector<uint32_t>{2, 1, 4}));

  EXPECT_NE(m.config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID), nullptr);
  EXPECT_EQ(m.config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID), nullptr);
  // The logs were placed by the firmware and do not count against the caller.
  EXPECT_TRUE(sim::nothing_left_behind(m));
}

TEST(sim_tcg2, hash_log_extend_event_checks_and_records_every_call) {
  sim::machine m{sim::scenario().tcg2()};
  auto* tcg2 = locate<EFI_TCG2_PROTOCOL>(EFI_TCG2_PROTOCOL_GUID);
  const bytes data = {1, 2, 3};
  // The data has to lie in the machine's simulated memory, because the address is checked against
  // it.
  const uint64_t address = sim::place_firmware_bytes(m.memory(), EfiBootServicesData, data);

  bytes good = event_for(9);
  // PCRs run from 0 to 23, so 24 is the first index out of range. The next event claims a 12-byte
  // header instead of 14.
  bytes high_pcr = event_for(24);
  bytes bad_header = event_for(9, 12);
  auto extend = [&](bytes& event, uint64_t where, uint64_t length) {
    return tcg2->HashLogExtendEvent(tcg2, 0, where, length,
                                    reinterpret_cast<EFI_TCG2_EVENT*>(event.data()));
  };
  EXPECT_EQ(extend(good, address, 3), EFI_SUCCESS);
  EXPECT_EQ(extend(high_pcr, address, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(extend(bad_header, address, 3), EFI_INVALID_PARAMETER);
  // A malformed event is only refused. An address outside RAM, as in the next call, is also
  // recorded as misuse.
  EXPECT_TRUE(m.misuse().empty());
  EXPECT_EQ(extend(good, 0x1000, 3), EFI_INVALID_PARAMETER);  // no RAM there
  EXPECT_EQ(m.misuse().size(), 1u);

  const auto& calls = m.tcg2()->measurements();
  // Refused calls are recorded with their result. The last one has no data, since there was
  // nothing to read at its address.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].data, data);
  EXPECT_EQ(calls[0].event, good);
  EXPECT_EQ(calls[1].result, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(calls[3].data.empty());
}

TEST(sim_cc_measurement, maps_pcrs_as_a_tdx_guest_and_takes_only_its_registers) {
  sim::machine m{sim::scenario().cc_measurement()};
  auto* cc = locate<EFI_CC_MEASUREMENT_PROTOCOL>(EFI_CC_MEASUREMENT_PROTOCOL_GUID);

  EFI_CC_MR_INDEX mr = 0;
  EXPECT_EQ(cc->MapPcrToMrIndex(cc, 9, &mr), EFI_SUCCESS);
  EXPECT_EQ(mr, 4u);
  EXPECT_EQ(cc->MapPcrToMrIndex(cc, 0, &mr), EFI_SUCCESS);
  EXPECT_EQ(mr, 1u);
  EXPECT_EQ(cc->MapPcrToMrIndex(cc, 16, &mr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(m.cc_measurement()->pcrs_mapped(), (std::vector<uint32_t>{9, 0, 16}));

  // The event here carries a register index, not a PCR number, so a caller must map the PCR first.
  // Passing 9 unmapped is refused.
  bytes to_register = event_for(4);
  bytes to_pcr = event_for(9);
  auto extend = [cc](bytes& event) {
    return cc->HashLogExtendEvent(cc, 0, 0, 0, reinterpret_cast<EFI_CC_EVENT*>(event.data()));
  };
  EXPECT_EQ(extend(to_register), EFI_SUCCESS);
  EXPECT_EQ(extend(to_pcr), EFI_INVALID_PARAMETER);
  // Both attempts are recorded, including the refused one.
  EXPECT_EQ(m.cc_measurement()->measurements().size(), 2u);
  // The scenario set up only the CC protocol, so the machine has no TCG2 object.
  EXPECT_EQ(m.tcg2(), nullptr);
}

}  // namespace
