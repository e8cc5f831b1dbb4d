/*
 * Checks the text codec of Socket.IO and Engine.IO packets. Well-formed Socket.IO packets must
 * decode to their type, namespace, ack id and JSON data, then encode back to the same text.
 * Malformed ones must be refused. Engine.IO frames must split into a type and the rest of the
 * text.
 */
#include <vyk/realtime/packet.h>

#include <gtest/gtest.h>

using namespace vyk::realtime;

TEST(SocketIoPacket, DecodesWellFormedPackets) {
  struct Case {
    std::string text;
    PacketType type;
    std::string nsp;
    std::optional<std::uint64_t> id;
    std::optional<Json> data;
  };
  // Namespace is "/" when the text names none. An id is the digits right after the type or after
  // the namespace's comma: "212[...]" is an event with id 12 on "/".
  const std::vector<Case> cases = {
      {"0", PacketType::connect, "/", {}, {}},
      {"0{\"token\":\"t\"}", PacketType::connect, "/", {}, Json{{"token", "t"}}},
      {"0/custom,{\"token\":\"t\"}", PacketType::connect, "/custom", {}, Json{{"token", "t"}}},
      {"0/custom", PacketType::connect, "/custom", {}, {}},
      {"1/custom,", PacketType::disconnect, "/custom", {}, {}},
      {"2[\"message\",1,{\"a\":[]}]", PacketType::event, "/", {}, Json::array({"message", 1, {{"a", Json::array()}}})},
      {"2/custom,12[\"message\"]", PacketType::event, "/custom", 12, Json::array({"message"})},
      {"212[\"x\",\"é\"]", PacketType::event, "/", 12, Json::array({"x", "é"})},
      {"3/custom,7[]", PacketType::ack, "/custom", 7, Json::array()},
      {"4{\"message\":\"no\"}", PacketType::connect_error, "/", {}, Json{{"message", "no"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto packet = decode_packet(c.text);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->type, c.type);
    EXPECT_EQ(packet->nsp, c.nsp);
    EXPECT_EQ(packet->id, c.id);
    EXPECT_EQ(packet->data, c.data);
    // Round trip: the encoder puts a comma after the "/custom" namespace even without an id or
    // data, so "0/custom" comes back as "0/custom,". Every other case comes back unchanged.
    EXPECT_EQ(encode_packet(*packet), c.text == "0/custom" ? "0/custom," : c.text);
  }
}

TEST(SocketIoPacket, RefusesMalformedPackets) {
  // The last id has 24 digits, more than the 20 the largest 64-bit value needs, so it cannot fit
  // std::uint64_t and the packet is refused.
  for (const std::string text : {
           "", "7", "x", "5-[\"bin\",{\"_placeholder\":true,\"num\":0}]",  // unknown and binary types
           "2", "2{}", "2[]", "2[1]", "2[\"a\"", "2[\"a\"]x",                 // event payloads
           "0[]", "0\"t\"", "1{}", "3[]", "34{}", "4", "0/a,1{}",             // wrong shapes
           "299999999999999999999999[\"a\"]",                                  // id out of range
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_packet(text));
  }
}

TEST(EngineIoPacket, DecodesTypeAndData) {
  // The first character is the Engine.IO type. The rest, here a whole Socket.IO event packet,
  // stays as text in data.
  const auto message = decode_engine("42[\"a\"]");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, EngineType::message);
  EXPECT_EQ(message->data, "2[\"a\"]");
  EXPECT_EQ(decode_engine("3")->type, EngineType::pong);
  EXPECT_FALSE(decode_engine(""));
  EXPECT_FALSE(decode_engine("9"));
  EXPECT_EQ(encode_engine(EngineType::ping), "2");
}
