// The answers written straight from the rows are byte for byte the answers the service built before as
// nlohmann::json trees and dumped: the same member order, the same escaping, the same treatment of
// absent and null members and of text that is not UTF-8.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "service/record_json.hpp"

using namespace vyk;
using nlohmann::json;

namespace {

std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

template <class Write>
std::string written(Write&& write) {
  SizeHint hint;
  return writeJson(hint, write);
}

std::string writtenString(const std::string& text) {
  return written([&](JsonWriter& w) { w.string(text); });
}

// Texts where two JSON writers may differ.
const std::vector<std::string> kTexts = {
    "",
    "plain ascii",
    "aspas \" e barra \\ invertida",
    "barra / comum e DEL \x7f",
    "linha\nnova\ttab\rretorno\bbackspace\fform feed",
    std::string("nulo \0 no meio", 14),
    "controles \x01\x0b\x0e\x0f\x1a\x1f",
    "não-ASCII: ação, coração, €, 日本語",
    "astral: 😀 𝄞 🇧🇷",
    "</script><!-- -->",
    "\xe2\x80\xa8 and \xe2\x80\xa9 (line and paragraph separators)",
    "solto \x80 continuação",
    "cortado \xe2\x82",
    "fim cortado \xf0\x9f\x98",
    "longo demais \xc0\xaf",
    "surrogate \xed\xa0\x80",
    "além de U+10FFFF \xf4\x90\x80\x80",
    "\xff\xfe bytes inválidos",
    "mistura \"\x01\xc3\xa9\xc3\x28😀\\",
};

}  // namespace

TEST(JsonWriter, WritesEveryTextAsTheTreeDumpDid) {
  for (const auto& text : kTexts) EXPECT_EQ(writtenString(text), dumped(text)) << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

TEST(JsonWriter, WritesEveryOneAndTwoByteTextAsTheTreeDumpDid) {
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    ASSERT_EQ(writtenString(one), dumped(one)) << "byte " << a;
    for (int b = 0; b < 256; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(writtenString(two), dumped(two)) << "bytes " << a << " " << b;
    }
  }
}

// Longer random texts drawn from lead and continuation bytes, ASCII and control characters, so that
// well-formed, truncated and ill-formed sequences follow each other.
TEST(JsonWriter, WritesRandomMixedTextsAsTheTreeDumpDid) {
  const std::string alphabet = std::string("a\"\\/\x7f\x01\x1f\n\x80\xbf\xc2\xc3\xe0\xe2\xed\xef\xf0\xf4\xf5\xff", 21);
  std::mt19937 random(17);
  for (int i = 0; i < 100000; ++i) {
    std::string text(random() % 12, ' ');
    for (auto& c : text) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(writtenString(text), dumped(text)) << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

// The writer looks at sixteen bytes at a time: each kind of byte that it must not copy as it is, alone or
// after another, at every place of a longer plain text (so at every place within and across those
// steps, and in the short tail after the last whole step).
TEST(JsonWriter, WritesEveryByteToLookAtInEveryPlaceOfALongTextAsTheTreeDumpDid) {
  const std::vector<std::string> pieces = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", " ", "\xc3\xa9",
                                           "\xe2\x82\xac", "😀", "\x80", "\xc3", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  const std::string plainText = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (const auto& first : pieces) {
    for (const auto& second : pieces) {
      for (std::size_t at = 0; at <= plainText.size(); ++at) {
        for (std::size_t gap : {0, 1, 7, 15, 16, 17}) {
          std::string text = plainText;
          text.insert(at, first + plainText.substr(0, gap) + second);
          ASSERT_EQ(writtenString(text), dumped(text)) << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
        }
      }
    }
  }
}

namespace {

// The trees the service built for its answers before they were written from the rows.
json conversationTree(const ConversationRecord& c) {
  json out = {{"_id", c.id},           {"conversationId", c.key}, {"status", c.status},
              {"createdAt", c.createdAt}, {"updatedAt", c.updatedAt}, {"assignedTo", nullptr}};
  if (c.contactName) out["contactName"] = *c.contactName;
  if (c.contactPhone) out["contactPhone"] = *c.contactPhone;
  if (c.lastMessage) out["lastMessage"] = *c.lastMessage;
  if (c.lastMessageAt) out["lastMessageAt"] = *c.lastMessageAt;
  if (c.attendantType) out["attendantType"] = *c.attendantType;
  if (c.assignedTo) out["assignedTo"] = {{"_id", c.assignedTo->id}, {"name", c.assignedTo->name}};
  return out;
}
json messageTree(const MessageRecord& m) {
  return {{"_id", m.id}, {"role", m.role}, {"content", m.content}, {"createdAt", m.createdAt}};
}
json collaboratorTree(const UserRecord& u) { return {{"_id", u.id}, {"name", u.name}, {"email", u.email}, {"role", u.role}}; }
json attendantTree(const UserRecord& u) { return {{"_id", u.id}, {"name", u.name}}; }
json organizationTree(const OrganizationRecord& o, bool withAiSettings) {
  json out = {{"_id", o.id}, {"name", o.name}, {"organizationKey", o.organizationKey}, {"cpfCnpj", o.cpfCnpj},
              {"phone", o.phone}, {"createdAt", o.createdAt}};
  if (withAiSettings) {
    out["davrilonAgentId"] = o.agentId;
    out["davrilonBaseUrl"] = o.baseUrl;
    out["maskedApiKey"] = o.maskedApiKey;
  }
  return out;
}

const std::string& text(std::size_t i) { return kTexts[i % kTexts.size()]; }

// Records whose every text member takes each of the texts above in turn, optional members present,
// absent and (for the assignee) null by turns.
std::vector<ConversationRecord> conversations() {
  std::vector<ConversationRecord> out;
  for (std::size_t i = 0; i < 2 * kTexts.size(); ++i) {
    ConversationRecord c;
    c.id = text(i);
    c.organizationId = "org";
    c.key = text(i + 1);
    c.status = i % 2 ? "new" : text(i + 2);
    c.createdAt = "2026-01-05T09:00:00.000Z";
    c.updatedAt = text(i + 3);
    if (i % 3 != 0) c.contactName = text(i + 4);
    if (i % 4 != 1) c.contactPhone = text(i + 5);
    if (i % 5 != 2) c.lastMessage = text(i + 6);
    if (i % 2 == 0) c.lastMessageAt = text(i + 7);
    if (i % 3 != 1) c.attendantType = i % 2 ? "bot" : "human";
    if (i % 2 == 1) c.assignedTo = AssigneeRecord{text(i + 8), text(i + 9)};
    out.push_back(c);
  }
  return out;
}

std::vector<UserRecord> users() {
  std::vector<UserRecord> out;
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    out.push_back({text(i), "org", text(i + 1), text(i + 2), i % 2 ? "USER" : text(i + 3), "hash", "now"});
  }
  return out;
}

std::vector<OrganizationRecord> organizations() {
  std::vector<OrganizationRecord> out;
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    out.push_back({text(i), text(i + 1), text(i + 2), text(i + 3), text(i + 4), text(i + 5), text(i + 6), "sealed",
                   text(i + 7), text(i + 8)});
  }
  return out;
}

// The list answer as written from the rows beside the list answer the trees made.
template <class Record, class Write, class Tree>
void expectListAlike(const std::vector<Record>& rows, Write write, Tree tree) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, rows.size()}) {
    SizeHint hint;
    const auto read = [&](const Visitor<Record>& visit) {
      for (std::size_t i = 0; i < n; ++i) visit(rows[i]);
    };
    json expected = json::array();
    for (std::size_t i = 0; i < n; ++i) expected.push_back(tree(rows[i]));
    EXPECT_EQ(jsonArrayOf<Record>(hint, read, write), dumped(expected)) << n << " rows";
  }
  for (const auto& row : rows) {
    EXPECT_EQ(written([&](JsonWriter& w) { write(w, row); }), dumped(tree(row)));
  }
}

// A record as the store hands its rows: views of texts held elsewhere.
ConversationRow rowOf(const ConversationRecord& c) {
  const auto view = [](const std::optional<std::string>& t) -> std::optional<std::string_view> {
    if (!t) return std::nullopt;
    return std::string_view(*t);
  };
  ConversationRow row{c.id,   c.organizationId,        c.key,       view(c.contactName),       view(c.contactPhone),
                      view(c.lastMessage), view(c.lastMessageAt), c.status, view(c.attendantType), std::nullopt,
                      c.createdAt, c.updatedAt};
  if (c.assignedTo) row.assignedTo = BasicAssignee<std::string_view>{c.assignedTo->id, c.assignedTo->name};
  return row;
}
MessageRow rowOf(const MessageRecord& m) { return {m.id, m.role, m.content, m.createdAt}; }

// The list of records, and the same list as the store's rows, each written as the trees made it.
template <class Record, class Write, class Tree>
void expectRecordsAndRowsAlike(const std::vector<Record>& records, Write write, Tree tree) {
  expectListAlike(records, write, tree);
  using Row = decltype(rowOf(records.front()));
  std::vector<Row> rows;
  for (const auto& r : records) rows.push_back(rowOf(r));
  expectListAlike(
      rows, [&](JsonWriter& w, const Row& row) { write(w, row); }, [&](const Row& row) { return tree(toRecord(row)); });
}

}  // namespace

TEST(RecordJson, ConversationsAreWrittenAsTheirTreesWere) {
  expectRecordsAndRowsAlike(
      conversations(), [](JsonWriter& w, const auto& c) { writeConversation(w, c); }, conversationTree);
}

TEST(RecordJson, MessagesAreWrittenAsTheirTreesWere) {
  std::vector<MessageRecord> records;
  for (std::size_t i = 0; i < kTexts.size(); ++i) records.push_back({text(i), i % 2 ? "assistant" : text(i + 1), text(i + 2), text(i + 3)});
  expectRecordsAndRowsAlike(records, [](JsonWriter& w, const auto& m) { writeMessage(w, m); }, messageTree);
}

TEST(RecordJson, UsersAreWrittenAsTheirTreesWere) {
  expectListAlike(users(), writeCollaborator, collaboratorTree);
  expectListAlike(users(), writeAttendant, attendantTree);
}

TEST(RecordJson, OrganizationsAreWrittenAsTheirTreesWere) {
  for (bool withAiSettings : {false, true}) {
    expectListAlike(
        organizations(), [&](JsonWriter& w, const OrganizationRecord& o) { writeOrganization(w, o, withAiSettings); },
        [&](const OrganizationRecord& o) { return organizationTree(o, withAiSettings); });
  }
}
