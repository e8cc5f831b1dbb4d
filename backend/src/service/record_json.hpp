#pragma once
// The JSON form of the records the service answers with, written member by member (see JsonWriter).
// Members stand in the order of their names, the order these answers have always had, and an optional
// member that the record lacks is left out.
#include "http/json_writer.hpp"
#include "store/store.hpp"

namespace vyk {

// For a record and for a row of the store alike (see BasicConversation).
template <class Text>
void writeConversation(JsonWriter& w, const BasicConversation<Text>& c);
template <class Text>
void writeMessage(JsonWriter& w, const BasicMessage<Text>& m);
// A user as the collaborators' list shows it, and as the attendants' list names it.
void writeCollaborator(JsonWriter& w, const UserRecord& u);
void writeAttendant(JsonWriter& w, const UserRecord& u);
// `withAiSettings`: also the AI platform's agent id, base address and masked key (administrators only).
void writeOrganization(JsonWriter& w, const OrganizationRecord& o, bool withAiSettings);

// A JSON array with one element per row that `read(visitor)` hands to the visitor, each written by
// `write(JsonWriter&, const Record&)` as the row is read.
template <class Record, class Read, class Write>
std::string jsonArrayOf(SizeHint& hint, Read&& read, Write&& write) {
  return writeJson(hint, [&](JsonWriter& w) {
    w.beginArray();
    read(Visitor<Record>([&](const Record& row) { write(w, row); }));
    w.endArray();
  });
}

}  // namespace vyk
