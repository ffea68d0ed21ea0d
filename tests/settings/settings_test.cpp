/*
 * Checks how settings are read from and written to disk, using real files in temporary folders and
 * comparing exact bytes, outcomes, error texts and log lines. Loading turns a bad file into
 * defaults plus a reported outcome and leaves the disk alone; saving fills a temporary sibling and
 * renames it over the target. An unusable original stays in place until a save to that same path,
 * or a call to set_aside_unusable, moves it to a "settings.json.bad-" name. That move happens
 * once, even when copies of the loaded settings are saved.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "log/log.hpp"
#include "settings_fixture.hpp"

namespace sayo::settings {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_bytes;

// Must stay above kDefaultFile: strings at namespace scope are initialised from top to bottom
// within a source file, and that text is built from this one.
const std::string kOrigin = sayo::build::kWebOrigin;

// The files and folders set aside in `dir` ("settings.json.bad-..."), sorted.
std::vector<fs::path> set_aside_files(const fs::path& dir) {
  // A folder listing comes in no fixed order, so the result is sorted; tests can then compare two
  // listings as whole vectors. The prefix match also takes in names with a "-2" ending.
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("settings.json.bad-")) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Fixes key order, two-space indent, explicit nulls for unset optionals and the lack of a newline
// after the closing brace. A change in any of these fails the byte comparisons.
const std::string kDefaultFile =
    "{\n"
    "  \"api_base_url\": \"" + kOrigin + "\",\n"
    "  \"record_hotkey\": \"Ctrl+Shift+Semicolon\",\n"
    "  \"input_device\": null,\n"
    "  \"autostart\": false,\n"
    "  \"last_email\": null,\n"
    "  \"model\": \"whisper-large-v3-turbo\",\n"
    "  \"project_scan_enabled\": true,\n"
    "  \"project_dir\": null,\n"
    "  \"deep_scan_enabled\": false\n"
    "}";

// The strings are chosen to exercise the writer: a quote and a backslash have to be escaped, while
// é and 日本 are multi-byte UTF-8. The optionals all hold a value here.
Settings custom() {
  Settings s;
  s.api_base_url = "http://127.0.0.1:8080";
  s.record_hotkey = "Alt+Space";
  s.input_device = "Mikrofon \"USB\" é";
  s.autostart = true;
  s.last_email = "a@b.c";
  s.model = "m\\1";
  s.project_scan_enabled = false;
  s.project_dir = "/home/u/code/日本";
  s.deep_scan_enabled = true;
  return s;
}

const std::string kCustomFile =
    "{\n"
    "  \"api_base_url\": \"http://127.0.0.1:8080\",\n"
    "  \"record_hotkey\": \"Alt+Space\",\n"
    "  \"input_device\": \"Mikrofon \\\"USB\\\" é\",\n"
    "  \"autostart\": true,\n"
    "  \"last_email\": \"a@b.c\",\n"
    "  \"model\": \"m\\\\1\",\n"
    "  \"project_scan_enabled\": false,\n"
    "  \"project_dir\": \"/home/u/code/日本\",\n"
    "  \"deep_scan_enabled\": true\n"
    "}";

TEST(SettingsFile, DefaultSaveIsByteExactAndCreatesMissingFolders) {
  TempDir dir;
  fs::path target = dir.path() / "a" / "b" / "settings.json";
  ASSERT_TRUE(Settings::default_settings().save_to(target).has_value());
  EXPECT_EQ(read_file(target), kDefaultFile);
  // A leftover here would mean the text was copied to the target and not renamed onto it.
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "settings.json.tmp"));
}

TEST(SettingsFile, EveryValueRoundTrips) {
  TempDir dir;
  fs::path target = dir.path() / "settings.json";
  ASSERT_TRUE(custom().save_to(target).has_value());
  EXPECT_EQ(read_file(target), kCustomFile);
  auto loaded = Settings::load(target);
  EXPECT_EQ(loaded.outcome, LoadOutcome::loaded);
  // Compares the loaded struct as well as the bytes, so a key that is written well but read into
  // the wrong field is caught.
  EXPECT_EQ(loaded.settings, custom());
}

TEST(SettingsFile, IpcFormIsCompactInKeyOrder) {
  EXPECT_EQ(Settings::default_settings().to_ipc_text(),
            "{\"api_base_url\":\"" + kOrigin +
                "\",\"record_hotkey\":\"Ctrl+Shift+Semicolon\",\"input_device\":null,\"autostart\":false,"
                "\"last_email\":null,\"model\":\"whisper-large-v3-turbo\",\"project_scan_enabled\":true,"
                "\"project_dir\":null,\"deep_scan_enabled\":false}");
}

TEST(SettingsLoad, TableOfFiles) {
  // One row is one file content and what load must make of it. `log` packs two expectations as
  // "kind|error", which the loop splits to build the log line and the error text.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    LoadOutcome outcome;
    std::function<void(Settings&)> expect;  // applied to the defaults
    std::string log;                        // "" = no line
  };
  auto defaults = [](Settings&) {};
  // The columns count from 1 and point at the last character read. In {"model":"a","model":"b"}
  // the second key fills columns 14 to 20, so the duplicate is reported at 20, on its closing
  // quote. An absent file is a normal start without a log line, while an empty one is corrupt.
  // Keys are case-sensitive, so "Model" counts as unknown.
  const Case cases[] = {
      {"absent", std::nullopt, LoadOutcome::absent, defaults, ""},
      {"empty object", "{}", LoadOutcome::loaded, defaults, ""},
      {"blanks after the object", "{}\n\n \t", LoadOutcome::loaded, defaults, ""},
      {"unknown keys skipped", R"({"model":"m","unknown":[1,{"x":2}],"Model":"n"})", LoadOutcome::loaded,
       [](Settings& s) { s.model = "m"; }, ""},
      {"null optionals", R"({"input_device":null,"last_email":null,"project_dir":null})", LoadOutcome::loaded,
       defaults, ""},
      {"optionals given", R"({"input_device":"USB","last_email":"e@x","project_dir":"/p","autostart":true})",
       LoadOutcome::loaded,
       [](Settings& s) {
         s.input_device = "USB";
         s.last_email = "e@x";
         s.project_dir = "/p";
         s.autostart = true;
       },
       ""},
      {"null model spoils the whole file", R"({"autostart":true,"model":null})", LoadOutcome::corrupt, defaults,
       "corrupt|invalid type: null, expected a string"},
      {"null boolean", R"({"project_scan_enabled":null})", LoadOutcome::corrupt, defaults,
       "corrupt|invalid type: null, expected a boolean"},
      {"wrong type", R"({"autostart":"yes"})", LoadOutcome::corrupt, defaults,
       "corrupt|invalid type: string \"yes\", expected a boolean"},
      {"number for a string", R"({"api_base_url":5})", LoadOutcome::corrupt, defaults,
       "corrupt|invalid type: integer `5`, expected a string"},
      {"not an object", "[]", LoadOutcome::corrupt, defaults,
       "corrupt|invalid type: sequence, expected struct Settings"},
      {"duplicate key", R"({"model":"a","model":"b"})", LoadOutcome::corrupt, defaults,
       "corrupt|duplicate field `model` at line 1 column 20"},
      {"duplicate unknown key", R"({"x":1,"x":1})", LoadOutcome::corrupt, defaults,
       "corrupt|duplicate field `x` at line 1 column 10"},
      {"empty file", "", LoadOutcome::corrupt, defaults, "corrupt|EOF while parsing a value at line 1 column 0"},
      {"trailing text", "{}\nx", LoadOutcome::corrupt, defaults, "corrupt|trailing characters at line 2 column 1"},
      {"truncated", "{\n  \"model\": \"a", LoadOutcome::corrupt, defaults,
       "corrupt|EOF while parsing a string at line 2 column 13"},
      {"invalid UTF-8", "{\"model\":\"\xff\"}", LoadOutcome::unreadable, defaults,
       "unreadable|stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir.path() / "settings.json";
    if (c.content) write_bytes(path, *c.content);
    // Capturing starts just before load, after the file is in place, so the lines compared below
    // come from loading.
    log::CaptureLogs logs;
    auto result = Settings::load(path);
    EXPECT_EQ(result.outcome, c.outcome);
    // Starts from the defaults and applies the row's change. In the corrupt rows nothing is
    // applied, so keys that parsed well before the fault must not survive: "autostart":true ahead
    // of a null model still ends as false.
    Settings want;
    c.expect(want);
    EXPECT_EQ(result.settings, want);
    std::vector<std::string> want_lines;
    if (!c.log.empty()) {
      // The first bar splits the pair: "corrupt|duplicate field..." gives "corrupt" for the line's
      // wording and the rest for err=. A later bar inside the error text would stay part of it.
      auto bar = c.log.find('|');
      want_lines.push_back("WARN sayo_desktop_lib::settings: settings.json " + c.log.substr(0, bar) +
                           ", using defaults err=" + c.log.substr(bar + 1) + " path=" + path.string());
      EXPECT_EQ(result.error, c.log.substr(bar + 1));
    }
    // Compares the whole list, so a failing row must log exactly one line and a row with an empty
    // `log` none at all.
    EXPECT_EQ(logs.lines(), want_lines);
    // Loading never writes.
    if (c.content) EXPECT_EQ(read_file(path), *c.content);
    else EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(set_aside_files(dir.path()).empty());
  }
}

TEST(SettingsLoad, FolderInPlaceOfTheFileIsUnreadable) {
  TempDir dir;
  fs::path path = dir.path() / "settings.json";
  fs::create_directory(path);
  log::CaptureLogs logs;
  auto result = Settings::load(path);
  EXPECT_EQ(result.outcome, LoadOutcome::unreadable);
  // A folder can be opened for reading on Linux but not read, so this is an I/O failure
  // (unreadable) and not a parse failure (corrupt).
  EXPECT_EQ(result.error, "Is a directory (os error 21)");
  EXPECT_TRUE(logs.contains("settings.json unreadable, using defaults err=Is a directory (os error 21)"));
}

TEST(SettingsLoad, UnknownKeyIsGoneAfterTheNextSave) {
  TempDir dir;
  fs::path path = dir.path() / "settings.json";
  write_bytes(path, R"({"model":"m","extra":true})");
  // The file is parsed into typed fields and written back from them, so a key without a field has
  // nowhere to be kept.
  Settings s = Settings::load_from(path);
  ASSERT_TRUE(s.save_to(path).has_value());
  Settings want;
  want.model = "m";
  EXPECT_EQ(read_file(path), want.to_file_text());
}

TEST(SettingsSave, FailedRenameLeavesTheTemporaryFileAndTheTarget) {
  TempDir dir;
  fs::path path = dir.path() / "settings.json";
  // A non-empty folder in place of the target makes the rename fail.
  fs::create_directory(path);
  write_bytes(path / "keep", "x");
  // These settings were built in memory and not loaded from `path`, so no set-aside is pending and
  // the folder stays in the way of the rename. After a load from the same path the folder would be
  // moved first, as the "a folder" case further down shows.
  auto saved = custom().save_to(path);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(), "Is a directory (os error 21)");
  // The temporary file holds the complete text, which shows that writing was finished before the
  // rename was tried.
  EXPECT_EQ(read_file(dir.path() / "settings.json.tmp"), kCustomFile);
  EXPECT_EQ(read_file(path / "keep"), "x");

  // The next save overwrites the temporary file and leaves none behind.
  fs::remove_all(path);
  ASSERT_TRUE(Settings::default_settings().save_to(path).has_value());
  EXPECT_EQ(read_file(path), kDefaultFile);
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json.tmp"));
}

TEST(SettingsSave, FailedWriteLeavesTheTargetUnchanged) {
  TempDir dir;
  fs::path path = dir.path() / "settings.json";
  write_bytes(path, "old");
  // A folder under the temporary name makes opening that file fail, so the save stops before it
  // reaches the target.
  fs::create_directory(dir.path() / "settings.json.tmp");
  auto saved = custom().save_to(path);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(path), "old");
}

TEST(SettingsSave, FolderThatCannotBeCreatedFailsBeforeWriting) {
  TempDir dir;
  // A plain file stands where a parent folder is needed, so making "file/sub" fails with ENOTDIR
  // whatever the user's rights are.
  write_bytes(dir.path() / "file", "");
  fs::path path = dir.path() / "file" / "sub" / "settings.json";
  auto saved = Settings::default_settings().save_to(path);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code.value(), ENOTDIR);
  EXPECT_EQ(saved.error().display(), "Not a directory (os error 20)");
}

TEST(SettingsSave, UnwritableFolderReportsTheOsError) {
  TempDir dir;
  fs::path folder = dir.path() / "locked";
  fs::create_directory(folder);
  // The owner gets read and search but no write permission, so creating the temporary file inside
  // must fail. Search permission for group and others lets the child process below reach the
  // folder under another user id.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_exec |
                              fs::perms::group_exec);
  // Without search permission on the parent too, the other user would be stopped there and not at
  // the locked folder. The add option keeps the permissions already set.
  fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  // Gives back plain text for success and failure alike, so the result can be sent through the
  // pipe from the child.
  auto attempt = [&] {
    auto saved = Settings::default_settings().save_to(folder / "settings.json");
    return saved ? std::string("saved") : saved.error().display();
  };
  std::string outcome;
  if (::geteuid() != 0) {
    outcome = attempt();
  } else {
    // Root ignores folder permissions: try as an unprivileged user in a child process.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // The group has to change first, because a process that has given up root may no longer
      // change it. A failure exits with 2, which the parent's status check turns into a test
      // failure. _exit is used so the child does not run the test program's exit handlers.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      std::string text = attempt();
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its copy of the write end, so read returns 0 once the child is gone;
    // with that copy open the loop would never end. Longer text arrives in pieces and is appended.
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) outcome.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tells a child that could not switch user, or crashed, from one that ran the attempt.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(outcome, "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));
  fs::permissions(folder, fs::perms::owner_all);
}

TEST(SettingsSave, UnusableOriginalIsSetAsideOnceBeforeTheFirstSave) {
  struct Case {
    const char* name;
    std::optional<std::string> original;  // none: a folder in place of the file
  };
  const Case cases[] = {
      {"parse error", "{\"model\": \"m\",\n \"autostart\": yes}\n"},
      {"invalid UTF-8", "{\"model\":\"\xff\"}"},
      {"a folder", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir.path() / "settings.json";
    if (c.original) {
      write_bytes(path, *c.original);
    } else {
      fs::create_directory(path);
      // A marker inside the folder proves later that this very folder was moved and not a new one
      // made.
      write_bytes(path / "inside", "x");
    }
    Settings live = Settings::load_from(path);
    EXPECT_TRUE(set_aside_files(dir.path()).empty());  // loading alone changes nothing

    Settings copy = live;  // savers save copies; the original is still moved once
    copy.model = "first";
    log::CaptureLogs logs;
    ASSERT_TRUE(copy.save_to(path).has_value());
    const auto aside = set_aside_files(dir.path());
    // Stops the test here if nothing was moved, since aside[0] is read below.
    ASSERT_EQ(aside.size(), 1u);
    if (c.original) EXPECT_EQ(read_file(aside[0]), *c.original);
    else EXPECT_EQ(read_file(aside[0] / "inside"), "x");
    EXPECT_EQ(Settings::load_from(path).model, "first");
    EXPECT_TRUE(logs.contains("WARN sayo_desktop_lib::settings: unusable settings.json set aside path=" +
                              aside[0].string()));

    // `live` was loaded from the bad file but has not been saved itself. The move made through
    // `copy` must count for it too, or this save would set aside the good file just written.
    live.model = "second";
    ASSERT_TRUE(live.save_to(path).has_value());
    EXPECT_EQ(set_aside_files(dir.path()), aside);  // the good file is not moved too
    EXPECT_EQ(Settings::load_from(path).model, "second");
    // value() throws if the call failed; the optional inside is empty when there was nothing left
    // to move.
    EXPECT_FALSE(live.set_aside_unusable().value());
  }
}

// Start-up sets the file aside at once, so the user can be told where it is; the name carries
// the time and never replaces a file already there.
TEST(SettingsSave, SetAsideAtStartNamesTheTimeAndReplacesNothing) {
  TempDir dir;
  fs::path path = dir.path() / "settings.json";
  write_bytes(path, "{");
  Settings loaded = Settings::load_from(path);
  // Whatever second it is now, the plain name for it is taken.
  std::vector<fs::path> taken;
  // Takes the names for this second and the next two, so the call below meets a taken name even if
  // the clock ticks over in between. The stamp is formed in UTC to match the Z in the name.
  const auto now = std::chrono::system_clock::now();
  for (int s = 0; s < 3; ++s) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    taken.push_back(dir.path() / ("settings.json.bad-" + std::string(stamp)));
    write_bytes(taken.back(), "older");
  }

  auto moved = loaded.set_aside_unusable();
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  // Two layers are checked in turn: first that the move did not fail, then that there was
  // something to move. The name must end in -2, the first choice after the plain one.
  ASSERT_TRUE(moved->has_value());
  EXPECT_TRUE(std::regex_match(moved->value().filename().string(),
                               std::regex(R"(settings\.json\.bad-\d{8}T\d{6}Z-2)")))
      << moved->value();
  EXPECT_EQ(read_file(moved->value()), "{");
  for (const auto& t : taken) EXPECT_EQ(read_file(t), "older");
  EXPECT_FALSE(fs::exists(path));

  // Done once: a second call and the first save move nothing more.
  EXPECT_FALSE(loaded.set_aside_unusable().value());
  ASSERT_TRUE(loaded.save_to(path).has_value());
  // Three names taken beforehand plus the one moved file make four; the save must not add a fifth.
  EXPECT_EQ(set_aside_files(dir.path()).size(), taken.size() + 1);

  // A good or missing file has nothing to set aside.
  EXPECT_FALSE(Settings::load_from(path).set_aside_unusable().value());
  EXPECT_FALSE(Settings::load_from(dir.path() / "none.json").set_aside_unusable().value());
}

TEST(SettingsSave, NoSetAsideForGoodMissingOrOtherFiles) {
  TempDir dir;
  fs::path path = dir.path() / "settings.json";

  Settings absent = Settings::load_from(path);
  ASSERT_TRUE(absent.save_to(path).has_value());
  Settings good = Settings::load_from(path);
  ASSERT_TRUE(good.save_to(path).has_value());
  EXPECT_TRUE(set_aside_files(dir.path()).empty());

  // A corrupt file saved elsewhere stays where it is until a save replaces it.
  write_bytes(path, "{");
  // The pending move belongs to the path that was loaded. Saving to other.json leaves it pending,
  // and the later save to `path` carries it out.
  Settings corrupt = Settings::load_from(path);
  ASSERT_TRUE(corrupt.save_to(dir.path() / "other.json").has_value());
  EXPECT_TRUE(set_aside_files(dir.path()).empty());
  ASSERT_TRUE(corrupt.save_to(path).has_value());
  const auto aside = set_aside_files(dir.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), "{");
}

TEST(SettingsSave, ConcurrentSavesNeverMixTheirBytes) {
  TempDir dir;
  fs::path path = dir.path() / "terms.json";
  std::vector<std::string> texts;
  // Each text repeats one letter, with lengths from 20000 to 27000, so any mixture shows up as a
  // second letter or as a length that fits no text.
  for (int i = 0; i < 8; ++i) texts.push_back(std::string(20000 + i * 1000, static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (const auto& text : texts) {
    // Eight threads save 25 times each to one path, and so through one temporary name. Without a
    // guard in save_json_atomic, one thread could rename the file away from under another, which
    // would show as a failure.
    threads.emplace_back([&, text] {
      for (int k = 0; k < 25; ++k)
        if (!save_json_atomic(path, text)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string final_text = read_file(path);
  // Which thread saves last is open, so any one of the complete texts is accepted.
  EXPECT_NE(std::find(texts.begin(), texts.end(), final_text), texts.end());
}

// The last case shows that the ending is replaced and not just extended: adding ".tmp" to "noext"
// would give "noext.tmp", not "noext.json.tmp".
TEST(AtomicSave, TemporaryNameReplacesTheExtension) {
  EXPECT_EQ(temporary_path("/a/settings.json"), "/a/settings.json.tmp");
  EXPECT_EQ(temporary_path("/p/0123456789abcdef.json"), "/p/0123456789abcdef.json.tmp");
  EXPECT_EQ(temporary_path("/a/noext"), "/a/noext.json.tmp");
}

// Codes from the system and the generic category must give the same form, as callers can meet
// either.
TEST(IoErrorText, SystemDescriptionThenNumber) {
  EXPECT_EQ(io_error_text({EACCES, std::system_category()}), "Permission denied (os error 13)");
  EXPECT_EQ(io_error_text({ENOSPC, std::generic_category()}), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace sayo::settings
