// libFuzzer target over co-op routing: any bytes, from any member, reach the
// host's or a guest's routing through the in-process seam. Nothing may
// crash, a relayed message never leaves with a slot other than its sender's,
// and the host never sends a guest's message back to that guest.
#include <cstdint>
#include <cstdlib>

#include "coop/coop.h"
#include "core/log.h"

using namespace bh::coop;

namespace {

constexpr std::uint64_t kIds[kMaxSlots] = {0x1100000000000001ULL, 0x1100000000000002ULL, 0x1100000000000003ULL,
                                           0x1100000000000004ULL};

void Check(bool condition) {
  if (!condition) std::abort();
}

std::array<Member, kMaxSlots> Room(std::uint8_t localSlot, std::uint8_t usedMask) {
  std::array<Member, kMaxSlots> room;
  for (std::uint8_t s = 0; s < kMaxSlots; ++s)
    if (s == localSlot || s == 0 || (usedMask >> s & 1))
      room[s] = Member{true, s, kIds[s], "P" + std::to_string(s + 1), s == localSlot};
  return room;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bh::core::SetLogThreshold(bh::core::LogLevel::Error);  // routing logs every refusal
  return 0;
}

// Byte 0: bit 0 hosting, bits 1-2 the local slot of a guest, bits 3-4 the
// sender's slot, bits 5-7 which other slots are used; the rest is the message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  bool hosting = data[0] & 1;
  std::uint8_t localSlot = hosting ? 0 : static_cast<std::uint8_t>(1 + (data[0] >> 1 & 3) % 3);
  std::uint8_t from = data[0] >> 3 & 3;
  testing::UseRoom(hosting, kIds[0], Room(localSlot, static_cast<std::uint8_t>(data[0] >> 4)));
  Bytes message(data + 1, data + size);
  testing::DeliverFrom(kIds[from], static_cast<std::uint8_t>(size & 1), message);
  for (const testing::SentMessage& sent : testing::TakeSent()) {
    if (!hosting) continue;  // a guest answers nothing it receives
    // Back to the sender only: the answer to a Hello, or the notice that it holds no slot.
    Check(sent.peer != kIds[from] || message[0] == static_cast<std::uint8_t>(MessageType::Hello) ||
          sent.bytes == EncodeMemberLeft(kNotAMemberSlot));
    if (sent.bytes == message || sent.bytes.size() < 2) continue;
    std::uint8_t type = sent.bytes[0];
    if (type == static_cast<std::uint8_t>(MessageType::PlayerState) ||
        type == static_cast<std::uint8_t>(MessageType::PlayerAction))
      Check(sent.bytes[1] == from);
  }
  return 0;
}
