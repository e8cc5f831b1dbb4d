/*
 * Converts between wire text and packets for two layers: an Engine.IO frame is one type character
 * followed by its data, and a Socket.IO packet is carried as the data of an Engine.IO message
 * frame. decode_engine and decode_packet return nullopt for anything malformed, so callers can
 * treat an empty result as a parse error. The encoders build the reverse text from the same
 * fields.
 */
#include <vyk/realtime/packet.h>

#include <charconv>

namespace vyk::realtime {

std::optional<EnginePacket> decode_engine(std::string_view frame) {
  // The type is cast straight from the character, with no '0' subtracted, so EngineType's
  // enumerators hold the digit characters; encode_engine writes them back the same way.
  if (frame.empty() || frame[0] < '0' || frame[0] > '6') return std::nullopt;
  return EnginePacket{static_cast<EngineType>(frame[0]), std::string(frame.substr(1))};
}

std::string encode_engine(EngineType type, std::string_view data) {
  std::string out;
  out.reserve(data.size() + 1);
  out.push_back(static_cast<char>(type));
  out.append(data);
  return out;
}

namespace {

// Checks the payload shape each packet type allows: connect may carry an auth object or nothing,
// disconnect carries nothing, event needs a non-empty array led by its name, ack needs an array,
// and connect_error needs an object or a string. Any other type is rejected.
bool payload_valid(PacketType type, const std::optional<Json>& data) {
  switch (type) {
    case PacketType::connect:
      return !data || data->is_object();
    case PacketType::disconnect:
      return !data;
    case PacketType::event:
      return data && data->is_array() && !data->empty() && (*data)[0].is_string();
    case PacketType::ack:
      return data && data->is_array();
    case PacketType::connect_error:
      return data && (data->is_object() || data->is_string());
    default:
      return false;
  }
}

}  // namespace

// Example: "2/chat,12[\"msg\",1]" decodes to type event, nsp "/chat", id 12 and data ["msg",1].
// Without a leading '/', nsp keeps Packet's default.
std::optional<Packet> decode_packet(std::string_view text) {
  if (text.empty() || text[0] < '0' || text[0] > '4') return std::nullopt;  // binary types unsupported
  Packet packet;
  packet.type = static_cast<PacketType>(text[0] - '0');
  std::size_t i = 1;

  if (i < text.size() && text[i] == '/') {
    const std::size_t comma = text.find(',', i);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    packet.nsp = std::string(text.substr(i, end - i));
    i = comma == std::string_view::npos ? text.size() : comma + 1;
  }

  const std::size_t id_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i > id_start) {
    std::uint64_t id = 0;
    // A digit run too long for 64 bits makes from_chars fail, so the whole packet is rejected.
    const auto [ptr, ec] = std::from_chars(text.data() + id_start, text.data() + i, id);
    if (ec != std::errc() || ptr != text.data() + i) return std::nullopt;
    packet.id = id;
  }

  if (i < text.size()) {
    Json data = Json::parse(text.substr(i), nullptr, false);
    if (data.is_discarded()) return std::nullopt;
    packet.data = std::move(data);
  }
  if (!payload_valid(packet.type, packet.data)) return std::nullopt;
  if (packet.id && packet.type != PacketType::event && packet.type != PacketType::ack) {
    return std::nullopt;
  }
  if (packet.type == PacketType::ack && !packet.id) return std::nullopt;
  return packet;
}

std::string encode_packet(const Packet& packet) {
  std::string out(1, static_cast<char>('0' + static_cast<int>(packet.type)));
  if (packet.nsp != "/") {
    out += packet.nsp;
    out += ',';
  }
  if (packet.id) out += std::to_string(*packet.id);
  // Compact output with non-ASCII left unescaped; invalid UTF-8 is replaced rather than making
  // dump throw.
  if (packet.data) out += packet.data->dump(-1, ' ', false, Json::error_handler_t::replace);
  return out;
}

}  // namespace vyk::realtime
