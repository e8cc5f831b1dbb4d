// Wire codec of the real-time channel: Engine.IO protocol 4 packets carried in WebSocket text frames,
// and the Socket.IO protocol 5 packets inside Engine.IO "message" packets. JSON only: binary
// attachments are not supported and decode as malformed.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyk::realtime {

using Json = nlohmann::json;

enum class EngineType : char {
  open = '0',
  close = '1',
  ping = '2',
  pong = '3',
  message = '4',
  upgrade = '5',
  noop = '6',
};

struct EnginePacket {
  EngineType type;
  std::string data;  // text after the type character
};

// Returns nothing for an empty frame or an unknown type character.
std::optional<EnginePacket> decode_engine(std::string_view frame);
std::string encode_engine(EngineType type, std::string_view data = {});

enum class PacketType : int {
  connect = 0,
  disconnect = 1,
  event = 2,
  ack = 3,
  connect_error = 4,
  binary_event = 5,
  binary_ack = 6,
};

struct Packet {
  PacketType type = PacketType::event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;  // acknowledgement id
  std::optional<Json> data;         // absent when the packet carries no payload
};

// Decodes one Socket.IO packet (the data of an Engine.IO message). Returns nothing when the packet is
// malformed: unknown or binary type, bad namespace or id, invalid JSON, or a payload of the wrong shape
// for its type (connect: object; disconnect: none; event: non-empty array starting with a string name;
// ack: array; connect_error: object or string).
std::optional<Packet> decode_packet(std::string_view text);
std::string encode_packet(const Packet& packet);

}  // namespace vyk::realtime
