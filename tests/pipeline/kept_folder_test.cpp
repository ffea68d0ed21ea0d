// The kept folder itself: its limits (twenty newest, seven days, a clock that ran ahead), what a
// restart reads back, what an interrupted write or a damaged record leaves and how it is shown
// and cleared, and that every file it writes is its owner's alone.
#include <sys/stat.h>

#include <fstream>

#include "log/log.hpp"
#include "pipeline/harness.hpp"
#include "state/files.hpp"
#include "state/retry.hpp"

namespace sayo::state::test {
namespace {

using ::sayo::test::read_file;

// "00000000-0000-4000-8000-<i>": a session id that sorts by i.
std::string sid(int i) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
  return id;
}

KeptRecord dated(int i, std::int64_t time, std::size_t chunks = 1) {
  KeptRecord r;
  r.session_id = sid(i);
  r.time = time;
  r.duration_seconds = 6;
  r.model = "m";
  r.chunks.resize(chunks);
  r.error_kind = "server";
  r.error_message = "down";
  return r;
}

const std::vector<audio::Mp3Segment> kOne = {audio::Mp3Segment{0xff, 0xf3, 1, 2}};

std::vector<std::string> ids(const std::vector<KeptRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.session_id);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Every file below `dir` is 0600 and every folder 0700; answers the ones that are not.
std::vector<std::string> not_private(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const unsigned mode = st.st_mode & 07777;
    const unsigned wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if (mode != wanted) {
      char text[8];
      std::snprintf(text, sizeof text, "%o", mode);
      out.push_back(fs::relative(it->path(), dir).string() + " " + text);
    }
  }
  return out;
}

TEST(KeptFolder, HoldsTheTwentyNewestAtMostSevenDaysOld) {
  TempDir dir;
  std::int64_t now = 1'800'000'000;
  KeptRecordings kept(dir.path(), [&] { return now; });
  int changes = 0;
  kept.on_changed([&] { ++changes; });
  auto record = [&](int i, std::int64_t time) {
    KeptRecord r;
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    r.session_id = id;
    r.time = time;
    r.duration_seconds = 6;
    r.model = "m";
    r.chunks.resize(1);
    r.error_kind = "server";
    r.error_message = "down";
    return r;
  };
  const std::vector<audio::Mp3Segment> one = {audio::Mp3Segment{1, 2, 3}};
  // One eight days old, one exactly seven, then 21 recent ones.
  ASSERT_TRUE(kept.keep(record(100, now - 8 * 86400), one));
  ASSERT_TRUE(kept.keep(record(101, now - 7 * 86400), one));
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(kept.keep(record(i, now - 1000 + i), one));

  const auto left = kept.list();
  ASSERT_EQ(left.size(), 20u);
  EXPECT_EQ(left.front().session_id, record(20, 0).session_id);  // newest first
  EXPECT_EQ(left.back().session_id, record(1, 0).session_id);
  EXPECT_EQ(entries(dir.path()).size(), 20u);
  EXPECT_EQ(changes, 23);

  // Time passes: at start-up the limits apply again, and what an interrupted write or removal
  // left behind goes too.
  fs::create_directories(dir.path() / ".staging-00000000-0000-4000-8000-000000000777");
  fs::create_directories(dir.path() / "00000000-0000-4000-8000-000000000778");
  now += 7 * 86400 - 989;
  kept.prune();
  const auto later = kept.list();
  ASSERT_EQ(later.size(), 10u);
  EXPECT_EQ(later.back().session_id, record(11, 0).session_id);
  EXPECT_EQ(entries(dir.path()).size(), 10u);
}

TEST(KeptFolder, ARecordSurvivesARestartAndIdsThatAreNotSessionsAreRefused) {
  TempDir dir;
  KeptRecord r;
  r.session_id = new_session_id();
  r.time = 1'800'000'000;
  r.duration_seconds = 12.5;
  r.model = "whisper";
  r.terms = {{"Sayo", {"say oh"}}, {"soxr", {}}};
  r.chunks = {KeptReply{"héllo", 6, "pro", -20, -300}, std::nullopt};
  r.error_kind = "network";
  r.error_message = "Couldn't reach Sayo.";
  ASSERT_TRUE(KeptRecordings(dir.path()).keep(r, std::vector<audio::Mp3Segment>{{1}, {2}}));

  KeptRecordings again(dir.path());
  EXPECT_EQ(again.list(), std::vector<KeptRecord>{r});
  EXPECT_EQ(again.load(r.session_id), r);
  for (std::string bad : std::vector<std::string>{"../x", "..", "", std::string(36, 'a'), r.session_id + "/..", "ABCDEF00-0000-4000-8000-000000000000"}) {
    EXPECT_FALSE(again.load(bad)) << bad;
    EXPECT_FALSE(again.remove(bad)) << bad;
  }
  ASSERT_TRUE(again.remove(r.session_id));
  EXPECT_TRUE(entries(dir.path()).empty());
}


TEST(KeptFolder, AClockThatRanAheadNeverDropsTheRecordingJustKept) {
  TempDir dir;
  std::int64_t now = 1'800'000'000;
  KeptRecordings kept(dir.path(), [&] { return now; });
  log::CaptureLogs logs;
  // Twenty kept while the clock was thirty days ahead.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(kept.keep(dated(i, now + 30 * 86400 + i), kOne));
  ASSERT_TRUE(kept.keep(dated(100, now), kOne));

  const auto left = ids(kept.list());
  ASSERT_EQ(left.size(), 20u);
  EXPECT_NE(std::find(left.begin(), left.end(), sid(100)), left.end()) << "the recording just kept was dropped";
  EXPECT_EQ(logs.count("session=" + sid(100)), 1u) << "kept, and nothing more";
  // Dated in the future, they count as new: one of them made room, the earliest dated.
  EXPECT_EQ(std::find(left.begin(), left.end(), sid(0)), left.end());

  // Eight days on the recording just kept is old; those dated in the future are still not
  // judged by their date.
  now += 8 * 86400;
  kept.prune();
  EXPECT_EQ(kept.list().size(), 19u);
  EXPECT_TRUE(fs::exists(dir.path() / sid(1)));
  EXPECT_FALSE(fs::exists(dir.path() / sid(100)));
}

TEST(KeptFolder, AnUnreadableRecordIsListedAsDamagedAndCanBeDiscardedOrPruned) {
  TempDir dir;
  KeptRecordings kept(dir.path());  // the system's clock, which dates the files too
  const std::int64_t now = kept.now();
  for (int i : {1, 2, 3, 4, 5, 6})
    ASSERT_TRUE(kept.keep(dated(i, now - 100 + i, 2), std::vector<audio::Mp3Segment>(2, kOne[0])));
  // Cut off half way; empty; not JSON at all.
  const std::string whole = read_file(dir.path() / sid(1) / "record.json");
  std::ofstream(dir.path() / sid(1) / "record.json", std::ios::trunc) << whole.substr(0, whole.size() / 2);
  std::ofstream(dir.path() / sid(2) / "record.json", std::ios::trunc);
  std::ofstream(dir.path() / sid(3) / "record.json", std::ios::trunc) << "\x01\xff";
  // Records the system will not read, whoever asks: a folder in its place, a link to itself.
  const fs::path as_folder = dir.path() / sid(4) / "record.json";
  const fs::path looping = dir.path() / sid(5) / "record.json";
  fs::remove(as_folder);
  fs::create_directory(as_folder);
  fs::remove(looping);
  fs::create_symlink("record.json", looping);
  // And one whose record is gone: a removal that was cut short, finished by the prune.
  fs::remove(dir.path() / sid(6) / "record.json");

  kept.prune();
  EXPECT_FALSE(fs::exists(dir.path() / sid(6)));
  const auto listed = kept.list();
  ASSERT_EQ(sorted(ids(listed)), (std::vector<std::string>{sid(1), sid(2), sid(3), sid(4), sid(5)}));
  for (const auto& record : listed) {
    SCOPED_TRACE(record.session_id);
    EXPECT_EQ(record.error_kind, "damaged");
    EXPECT_EQ(record.chunk_count(), 2u);  // the segments that are there, to send or discard
    EXPECT_EQ(record.summary()["error"]["kind"], "damaged");
  }
  ASSERT_TRUE(discard_kept(kept, sid(1)));
  EXPECT_FALSE(fs::exists(dir.path() / sid(1)));

  // Judged by when their record was last written.
  fs::last_write_time(dir.path() / sid(2) / "record.json", fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  kept.prune();
  EXPECT_EQ(sorted(ids(kept.list())), (std::vector<std::string>{sid(3), sid(4), sid(5)}));
  ASSERT_TRUE(discard_kept(kept, sid(4)));
  ASSERT_TRUE(discard_kept(kept, std::nullopt));
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(KeptFolder, AStagingFolderLeftByACrashIsFinishedWhenWholeAndRemovedOtherwise) {
  TempDir dir;
  const std::int64_t now = 1'800'000'000;
  {
    KeptRecordings writer(dir.path() / "w", [&] { return now; });
    ASSERT_TRUE(writer.keep(dated(1, now, 2), std::vector<audio::Mp3Segment>(2, kOne[0])));
    ASSERT_TRUE(writer.keep(dated(2, now, 2), std::vector<audio::Mp3Segment>(2, kOne[0])));
  }
  fs::create_directories(dir.path() / "kept");
  // A write that got as far as the record, and one that did not.
  fs::rename(dir.path() / "w" / sid(1), dir.path() / "kept" / (".staging-" + sid(1)));
  fs::rename(dir.path() / "w" / sid(2), dir.path() / "kept" / (".staging-" + sid(2)));
  fs::remove(dir.path() / "kept" / (".staging-" + sid(2)) / "record.json");
  fs::create_directories(dir.path() / "kept" / ".staging-not-a-session");

  KeptRecordings kept(dir.path() / "kept", [&] { return now; });
  kept.prune();
  EXPECT_EQ(ids(kept.list()), std::vector<std::string>{sid(1)});
  EXPECT_EQ(entries(dir.path() / "kept"), std::vector<std::string>{sid(1)});
  EXPECT_EQ(read_file(kept.chunk_file(sid(1), 1)), std::string(kOne[0].begin(), kOne[0].end()));
}

TEST(KeptFolder, EveryFileItWritesIsItsOwnersAlone) {
  const mode_t umask_was = ::umask(022);
  TempDir dir;
  KeptRecordings kept(dir.path() / "kept");
  KeptRecord record = dated(1, kept.now(), 2);
  ASSERT_TRUE(kept.keep(record, std::vector<audio::Mp3Segment>(2, kOne[0])));
  EXPECT_EQ(not_private(kept.dir()), std::vector<std::string>{}) << "kept";

  record.chunks[0] = KeptReply{"half", 3, "free", 10, 0};
  record.error_kind = "network";
  ASSERT_TRUE(kept.update(record));
  EXPECT_EQ(not_private(kept.dir()), std::vector<std::string>{}) << "updated";

  // Kept again over itself (a quit and the pipeline's own end racing).
  ASSERT_TRUE(kept.keep(record, std::vector<audio::Mp3Segment>(2, kOne[0])));
  EXPECT_EQ(not_private(kept.dir()), std::vector<std::string>{}) << "kept again";

  // An upload in flight: written as it starts, its first reply written, then kept.
  KeptRecord flying = dated(2, kept.now(), 2);
  auto upload = kept.begin(flying, std::make_shared<const std::vector<audio::Mp3Segment>>(2, kOne[0]));
  EXPECT_EQ(not_private(kept.dir()), std::vector<std::string>{}) << "in flight";
  upload->set_reply(0, api::TranscribeResponse{});
  kept.save_replies(upload);
  EXPECT_EQ(not_private(kept.dir()), std::vector<std::string>{}) << "a reply written";
  flying.error_kind = "server";
  ASSERT_TRUE(kept.end(upload, flying));
  EXPECT_EQ(not_private(kept.dir()), std::vector<std::string>{}) << "kept at its end";

  // The transcripts sent again, held and held once more.
  ASSERT_TRUE(kept.hold_sent_again("said"));
  ASSERT_TRUE(kept.hold_sent_again("said too"));
  EXPECT_EQ(not_private(kept.dir()), std::vector<std::string>{}) << "sent again";

  // What a crash left in staging, finished at the next start.
  fs::rename(kept.dir() / sid(2), kept.dir() / (".staging-" + sid(2)));
  kept.prune();
  ASSERT_TRUE(fs::exists(kept.dir() / sid(2)));
  EXPECT_EQ(not_private(kept.dir()), std::vector<std::string>{}) << "finished";
  ::umask(umask_was);
}

}  // namespace
}  // namespace sayo::state::test
