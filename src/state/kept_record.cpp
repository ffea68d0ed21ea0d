// The kept record as JSON (record.json) and as the pages see it, and what can be told of one
// that cannot be read.
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "state/kept.hpp"

namespace sayo::state {
namespace {

namespace fs = std::filesystem;

// The keys are the ones read_reply requires, so renaming one here alone would make every record
// that holds a reply unreadable.
json::OrderedJson reply_json(const KeptReply& reply) {
  json::OrderedJson object = json::OrderedJson::object();
  object["transcript"] = json::lossy_utf8(reply.transcript);
  object["duration_seconds"] = reply.duration_seconds;
  object["tier"] = json::lossy_utf8(reply.tier);
  object["remaining_free_seconds"] = reply.remaining_free_seconds;
  object["balance_cents"] = reply.balance_cents;
  return object;
}

// All five fields are required and the first one that fails ends the read. from_json passes that
// error on, so one bad reply refuses the whole record; it is not turned into an empty slot, which
// would mean a chunk without a reply.
std::expected<KeptReply, std::string> read_reply(const json::Json& value) {
  SAYO_TRY(fields, json::Fields::of(value));
  KeptReply reply;
  SAYO_TRY(transcript, fields.required<std::string>("transcript"));
  SAYO_TRY(seconds, fields.required<std::uint32_t>("duration_seconds"));
  SAYO_TRY(tier, fields.required<std::string>("tier"));
  SAYO_TRY(remaining, fields.required<std::int32_t>("remaining_free_seconds"));
  SAYO_TRY(balance, fields.required<std::int64_t>("balance_cents"));
  return KeptReply{std::move(transcript), seconds, std::move(tier), remaining, balance};
}

// Only the written form is required; a term without spoken forms reads as one with an empty list.
std::expected<TermPayload, std::string> read_term(const json::Json& value) {
  SAYO_TRY(fields, json::Fields::of(value));
  SAYO_TRY(written, fields.required<std::string>("written_form"));
  SAYO_TRY(spoken, fields.or_default<std::vector<std::string>>("spoken_forms", {}));
  return TermPayload{std::move(written), std::move(spoken)};
}

// What the record and the pages' summary open with, in this order.
json::OrderedJson identity_json(const KeptRecord& record) {
  // salvage_user_id relies on this order: a valid session id is 36 characters long, so the user id
  // falls well inside the 256 bytes it searches. A long field placed ahead of it would push it
  // out. The chunk count is derived from the list, for from_json to check against.
  json::OrderedJson object = json::OrderedJson::object();
  object["session_id"] = record.session_id;
  object["user_id"] = json::or_null(record.user_id);
  object["time"] = record.time;
  object["duration_seconds"] = record.duration_seconds;
  object["chunk_count"] = record.chunk_count();
  return object;
}

json::OrderedJson error_json(const KeptRecord& record) {
  return json::OrderedJson{{"kind", record.error_kind}, {"message", json::lossy_utf8(record.error_message)}};
}

// The user id near the start of a record's text, where to_json writes it: a cut-off write
// keeps its first lines, and what follows may be anything.
std::optional<std::uint64_t> salvage_user_id(std::string_view text) {
  // substr stops at the text's end, so a short or empty text needs no check. In a longer text the
  // window's edge counts as the end, and a number that touches it is refused below.
  const std::string_view head = text.substr(0, 256);
  std::size_t i = head.find("\"user_id\"");
  if (i == std::string_view::npos) return std::nullopt;
  auto skip_blanks = [&] {
    while (i < head.size() && (head[i] == ' ' || head[i] == '\n' || head[i] == '\r' || head[i] == '\t')) ++i;
  };
  // Nine is the length of the key with both its quotes.
  i += 9;
  skip_blanks();
  if (i >= head.size() || head[i] != ':') return std::nullopt;
  ++i;
  skip_blanks();
  std::uint64_t value = 0;
  const char* end = head.data() + head.size();
  // Text going on as "user_id": 42, gives 42, but text that stops right after 42 gives nothing,
  // since the id may have been 421. A null, a minus sign or a number too large for 64 bits gives
  // nothing either.
  auto [last, ec] = std::from_chars(head.data() + i, end, value);
  // A number the text's end cuts off may have lost digits.
  if (ec != std::errc() || last == head.data() + i || last == end) return std::nullopt;
  return value;
}

}  // namespace

// The values are matched to the fields by position, here and in read_reply, so reordering the
// fields of KeptReply means changing both.
KeptReply kept_reply(const api::TranscribeResponse& reply) {
  return KeptReply{reply.transcript, reply.duration_seconds, reply.tier, reply.remaining_free_seconds,
                   reply.balance_cents};
}

api::TranscribeResponse transcribe_response(const KeptReply& reply) {
  api::TranscribeResponse out;
  out.transcript = reply.transcript;
  out.duration_seconds = reply.duration_seconds;
  out.tier = reply.tier;
  out.remaining_free_seconds = reply.remaining_free_seconds;
  out.balance_cents = reply.balance_cents;
  return out;
}

// Also true for a record with no chunks at all: from_json refuses such a record, but read_damaged
// can return one.
bool KeptRecord::complete() const {
  return std::all_of(chunks.begin(), chunks.end(), [](const auto& chunk) { return chunk.has_value(); });
}

json::OrderedJson KeptRecord::to_json() const {
  json::OrderedJson object = identity_json(*this);
  object["token_sha256"] = json::or_null(token_sha256);
  object["model"] = json::lossy_utf8(model);
  json::OrderedJson list = json::OrderedJson::array();
  for (const auto& term : terms) {
    json::OrderedJson entry = json::OrderedJson::object();
    entry["written_form"] = json::lossy_utf8(term.written_form);
    json::OrderedJson spoken = json::OrderedJson::array();
    for (const auto& form : term.spoken_forms) spoken.push_back(json::lossy_utf8(form));
    entry["spoken_forms"] = std::move(spoken);
    list.push_back(std::move(entry));
  }
  object["terms"] = std::move(list);
  json::OrderedJson replies = json::OrderedJson::array();
  // A chunk without a reply is written as null to hold its place, because a reply belongs to its
  // audio file by index alone. With replies for chunks 0 and 2 of three, the list is reply, null,
  // reply, and chunk_count is 3.
  for (const auto& chunk : chunks) replies.push_back(chunk ? reply_json(*chunk) : json::OrderedJson(nullptr));
  object["chunks"] = std::move(replies);
  object["error"] = error_json(*this);
  return object;
}

// Fields are looked up by name, so their order in the text does not matter here. The first one
// missing or of the wrong type returns its error, and no partly filled record gets out.
std::expected<KeptRecord, std::string> KeptRecord::from_json(const json::Json& value) {
  SAYO_TRY(fields, json::Fields::of(value));
  KeptRecord record;
  SAYO_TRY(session_id, fields.required<std::string>("session_id"));
  // The id names the recording's folder and its audio files, so its form is checked before the
  // record takes it.
  if (!valid_session_id(session_id)) return std::unexpected("invalid session id " + json::debug_quote(session_id));
  record.session_id = std::move(session_id);
  // Absent from the records of versions that did not note the account.
  SAYO_TRY(user_id, fields.optional<std::uint64_t>("user_id"));
  record.user_id = user_id;
  SAYO_TRY(token, fields.optional<std::string>("token_sha256"));
  record.token_sha256 = std::move(token);
  SAYO_TRY(time, fields.required<std::int64_t>("time"));
  record.time = time;
  SAYO_TRY(duration, fields.required<double>("duration_seconds"));
  record.duration_seconds = duration;
  SAYO_TRY(model, fields.required<std::string>("model"));
  record.model = std::move(model);
  SAYO_TRY(terms, fields.required<json::Json>("terms"));
  if (!terms.is_array()) return std::unexpected(json::invalid_type(terms, "a sequence"));
  for (const auto& term : terms) {
    SAYO_TRY(read, read_term(term));
    record.terms.push_back(std::move(read));
  }
  SAYO_TRY(chunks, fields.required<json::Json>("chunks"));
  // An empty list is refused as well as a wrong type: a record read here has at least one chunk.
  if (!chunks.is_array() || chunks.empty()) return std::unexpected(json::invalid_type(chunks, "a sequence of chunks"));
  for (const auto& chunk : chunks) {
    if (chunk.is_null()) {
      // An empty slot, so that the replies after it keep their index.
      record.chunks.emplace_back();
      continue;
    }
    SAYO_TRY(reply, read_reply(chunk));
    record.chunks.emplace_back(std::move(reply));
  }
  // The count is stored twice, as a number and as the list's length; a record that says 3 but
  // lists two chunks is refused as damaged.
  SAYO_TRY(count, fields.required<std::uint32_t>("chunk_count"));
  if (count != record.chunk_count()) return std::unexpected(std::string("chunk_count does not match the chunks"));
  SAYO_TRY(error, fields.required<json::Json>("error"));
  SAYO_TRY(error_fields, json::Fields::of(error));
  SAYO_TRY(kind, error_fields.required<std::string>("kind"));
  SAYO_TRY(message, error_fields.required<std::string>("message"));
  record.error_kind = std::move(kind);
  record.error_message = std::move(message);
  return record;
}

// Leaves out the token digest, the model, the terms and the replies, so no transcript reaches the
// pages this way.
json::OrderedJson KeptRecord::summary() const {
  json::OrderedJson object = identity_json(*this);
  object["error"] = error_json(*this);
  return object;
}

// The digest is 64 lowercase hex digits. GLib allocates the string, so g_free has to release it,
// and a null result becomes an empty string because std::string cannot be built from null.
std::string token_digest(std::string_view token) {
  std::unique_ptr<gchar, decltype(&g_free)> hex(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(token.data()), token.size()),
      &g_free);
  return hex ? std::string(hex.get()) : std::string();
}

// Accepts groups of 8, 4, 4, 4 and 12 digits, which with four dashes make 36 characters. Uppercase
// hex is refused, so an id has one spelling and one folder name.
bool valid_session_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Indexes start at 0 and are not padded, so names sorted as text put chunk 10 before chunk 2; go
// by the index for order.
std::string chunk_name(std::string_view session_id, std::uint32_t index) {
  return std::string(session_id) + "-" + std::to_string(index) + ".mp3";
}

// Cannot report failure: whatever is not found keeps its default. The caller supplies the session
// id, since the one in the text cannot be relied on.
KeptRecord read_damaged(const fs::path& folder, std::string_view session_id, std::string_view text) {
  KeptRecord record;
  record.session_id = std::string(session_id);
  record.user_id = salvage_user_id(text);
  // The record's own entry (a link that leads nowhere still has one), else its folder's.
  struct stat st {};
  // The second call runs only if the first fails; if both fail, the time is left at its default.
  if (::lstat((folder / kRecordFile).c_str(), &st) == 0 || ::lstat(folder.c_str(), &st) == 0)
    record.time = st.st_mtime;
  std::error_code ec;
  // Counts the audio files up to the first gap: with files 0, 1 and 3 there, the record gets two
  // chunks, both without a reply. The error code keeps a file system error from throwing; it just
  // ends the count.
  for (std::uint32_t i = 0; fs::is_regular_file(folder / chunk_name(session_id, i), ec); ++i) record.chunks.emplace_back();
  record.error_kind = std::string(kDamagedKind);
  // Not the reader's own message: it may quote the record, transcripts and all.
  record.error_message = "What Sayo noted about this recording cannot be read.";
  return record;
}

}  // namespace sayo::state
