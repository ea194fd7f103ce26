// The message log: what the operator was told reaches it through the station's panel, with its
// time; the file stays bounded; the last save and upload stand out; the password never appears.
#include "common/message_log.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/logging_panel.h"
#include "support/recording_panel.h"

namespace kx {
namespace {

// Reads the whole file as lines without their line ends. A file that cannot be opened gives an
// empty vector, because the first getline already fails.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Only the second varies between calls. The fixed 250 ms shows up as ".250" in the file line
// format checked below.
LocalTime at_second(int second) { return LocalTime{2026, 12, 13, 3, 0, second, 250}; }

TEST(MessageLog, PanelPassesEveryCallOnAndRecordsWhatTheOperatorIsTold) {
    test::RecordingPanel window;
    window.input_answers.push_back("12");
    MessageLog log;
    // LoggingPanel forwards every call to the recording window. It copies only statuses, message
    // boxes and notes into the log, as the five entries below show.
    LoggingPanel panel(window, log);
    // The password is hidden only in the log. The window still gets the raw status, while the log
    // entry has "****" where the seven-character secret stood.
    panel.password = [] { return std::string("s3cret!"); };

    panel.set_status(" 撮影しています ");
    panel.message_box("FTP open NG:530");
    // Moves the panel's clock on, so the first status is stamped second 9 and the note after this
    // point is stamped second 11.
    window.advance(std::chrono::seconds(2));
    panel.note(saved_note_prefix + std::string("/data/kx-s_file0001.bmp"));
    panel.set_status("Put bin NG:28");
    // This failed save is added after the saved note, in the same second, and it is the result
    // that last_save reports.
    panel.set_status(" 保存できません: /mnt/s3cret!/a.bmp (ディスクがいっぱいです)");
    // The rest only passes through.
    EXPECT_EQ(panel.input_box("", "レンジ設定", " 80"), "12");
    panel.set_hourglass(true);
    panel.beep();
    panel.refresh_picture();
    panel.set_range_caption("レンジ  ( 80 )");
    panel.set_background_caption("バックグランド  ( 960 )");
    panel.show_progress(5, 10);
    panel.let_events_run();
    panel.wait_for_events(std::chrono::milliseconds(1));
    panel.keep_alive();

    EXPECT_EQ(
        window.statuses,
        (std::vector<std::string>{" 撮影しています ", "Put bin NG:28",
                                  " 保存できません: /mnt/s3cret!/a.bmp (ディスクがいっぱいです)"}));
    EXPECT_EQ(window.messages, std::vector<std::string>{"FTP open NG:530"});
    EXPECT_EQ(window.notes.size(), 1u);
    EXPECT_EQ(window.input_titles, std::vector<std::string>{"レンジ設定"});
    EXPECT_TRUE(window.hourglass);
    EXPECT_EQ(window.beeps, 1);
    EXPECT_EQ(window.refreshes, 1);
    EXPECT_EQ(window.range_caption, "レンジ  ( 80 )");
    EXPECT_EQ(window.background_caption, "バックグランド  ( 960 )");
    EXPECT_EQ(window.progress_done, 5);
    // Both let_events_run and wait_for_events reach the window's event count, which is why it is
    // 2.
    EXPECT_EQ(window.events_runs, 2);
    EXPECT_EQ(window.keep_alive_calls, 1);

    // entries_after(n) gives the entries numbered above n. Numbering starts at 1, so 0 gives all
    // of them.
    const std::vector<LogEntry> entries = log.entries_after(0);
    ASSERT_EQ(entries.size(), 5u);
    const std::vector<std::pair<LogKind, std::string>> expected = {
        {LogKind::status, " 撮影しています "},
        {LogKind::message_box, "FTP open NG:530"},
        {LogKind::note, "保存しました: /data/kx-s_file0001.bmp"},
        {LogKind::status, "Put bin NG:28"},
        {LogKind::status, " 保存できません: /mnt/****/a.bmp (ディスクがいっぱいです)"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].number, i + 1);
        EXPECT_EQ(entries[i].kind, expected[i].first) << i;
        EXPECT_EQ(entries[i].text, expected[i].second) << i;
    }
    EXPECT_EQ(entries[0].time.second, 9);
    EXPECT_EQ(entries[2].time.second, 11) << "the panel's clock at the moment of the call";

    // The last of each job at a glance: the failed save after the saved one, the failed upload.
    EXPECT_TRUE(log.last_save().known);
    EXPECT_FALSE(log.last_save().ok);
    EXPECT_EQ(log.last_save().time.second, 11);
    EXPECT_TRUE(log.last_upload().known);
    EXPECT_FALSE(log.last_upload().ok);
    EXPECT_EQ(log.last_upload().text, "Put bin NG:28");
    // Only entries 4 and 5 are numbered above 3.
    EXPECT_EQ(log.entries_after(3).size(), 2u);
}

TEST(MessageLog, LastResultsFollowTheTextsOfEachJob) {
    struct Step {
        LogKind kind;
        const char* text;
        int save;  // -1 unknown, 0 failed, 1 ok: after this step
        int upload;
    };
    // For the upload, only a status counts: "Put bin OK" sets it to ok and "Put bin NG:..." to
    // failed. The saved note sets the save result to ok, and a save-failure status sets it to
    // failed. "FTP transmit" changes neither result.
    const std::vector<Step> steps = {
        {LogKind::status, "FTP transmit", -1, -1},
        {LogKind::status, "Put bin OK", -1, 1},
        {LogKind::note, "保存しました: a.bmp", 1, 1},
        {LogKind::status, "Put bin NG:550", 1, 0},
        {LogKind::message_box, "Put bin OK", 1, 0},  // not the upload's status text
        {LogKind::status, " 保存できません: b.bmp (フォルダがありません: /x)", 0, 0},
        {LogKind::status, "Put bin OK", 0, 1},
    };
    MessageLog log;
    int second = 0;
    for (const Step& step : steps) {
        // Each step is stamped one second after the one before. So step 7, the last "Put bin OK",
        // carries second 7.
        log.add(at_second(++second), step.kind, step.text);
        SCOPED_TRACE(step.text);
        // Folds a LastResult into the steps' encoding: -1 while unknown, otherwise 0 or 1 taken
        // from ok.
        const auto state = [](const LastResult& r) { return r.known ? int(r.ok) : -1; };
        EXPECT_EQ(state(log.last_save()), step.save);
        EXPECT_EQ(state(log.last_upload()), step.upload);
    }
    EXPECT_EQ(log.last_upload().time.second, 7);

    // A success that carries its one-time note is a success too.
    log.add(at_second(++second), LogKind::status, "Put bin NG:28");
    // These are stamped seconds 8 and 9. The failure is replaced by a success whose text goes on
    // past "Put bin OK".
    log.add(at_second(++second), LogKind::status, "Put bin OK: (note said once)");
    EXPECT_TRUE(log.last_upload().ok);
    EXPECT_EQ(log.last_upload().time.second, 9);
}

TEST(MessageLog, FileRotatesBySizeAndKeepsTheNewestInOrder) {
    QTemporaryDir folder;
    const std::filesystem::path path =
        std::filesystem::path(folder.path().toStdString()) / "state" / "kxlive" / "kxlive.log";
    // The in-memory window keeps 50 entries. The file limits are 2000 bytes per file and two
    // rotated files, so .1 and .2 appear and .3 never does.
    MessageLog log(50);
    // The state/kxlive folders do not exist in the fresh temporary folder, so this succeeds only
    // if open_file creates them.
    ASSERT_TRUE(log.open_file(path, LogFileLimits{2000, 2}));
    for (int i = 0; i < 400; ++i) {
        // Taking i % 60 keeps the second field valid across 400 messages.
        log.add(at_second(i % 60), LogKind::status, "message number " + std::to_string(i));
    }
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::exists(path.string() + ".1"));
    EXPECT_TRUE(fs::exists(path.string() + ".2"));
    EXPECT_FALSE(fs::exists(path.string() + ".3"));
    std::vector<std::string> all;
    // The files are read oldest first: .2, then .1, then the live file, so the message numbers
    // should run on without a break.
    for (const std::string& name : {path.string() + ".2", path.string() + ".1", path.string()}) {
        EXPECT_LE(fs::file_size(name), 2000u) << name;
        for (const std::string& line : lines_of(name)) all.push_back(line);
    }
    // Whatever survived is the newest run of messages, without a gap, ending with the last.
    ASSERT_FALSE(all.empty());
    // Takes the number after the last space in a line, which is the message's own counter.
    const auto number_in = [](const std::string& line) {
        return std::stoi(line.substr(line.rfind(' ') + 1));
    };
    EXPECT_EQ(number_in(all.back()), 399);
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_EQ(number_in(all[i]), number_in(all[i - 1]) + 1) << all[i];
    }
    EXPECT_GT(all.size(), 60u) << "more than one file's worth is kept";
    // The window holds the newest 50.
    const std::vector<LogEntry> held = log.entries_after(0);
    // These are messages 350 to 399, the 50 newest, matching the size given when the log was made.
    ASSERT_EQ(held.size(), 50u);
    EXPECT_EQ(held.front().text, "message number 350");
    EXPECT_EQ(held.back().text, "message number 399");

    // A restart appends to the same file and rotates on from its size.
    MessageLog again;
    ASSERT_TRUE(again.open_file(path, LogFileLimits{2000, 2}));
    again.add(at_second(0), LogKind::note, "restarted");
    EXPECT_EQ(lines_of(path).back(), "2026-12-13 03:00:00.250 [記録] restarted");
    // Appending takes the size already on disk into account, so the file stays within its limit.
    EXPECT_LE(fs::file_size(path), 2000u);
}

TEST(MessageLog, LinesAreOneEachAndAFileThatCannotOpenLeavesTheLogInMemory) {
    // log_line turns both CR LF and a bare LF into " / ", so a message of several lines stays one
    // line in the file.
    EXPECT_EQ(
        log_line(LogEntry{1, at_second(5), LogKind::message_box, "Live start\r\nsecond\nthird"}),
        "2026-12-13 03:00:05.250 [通知] Live start / second / third");

    QTemporaryDir folder;
    // A plain file stands where the log's folder would have to be. No folder can be made there, so
    // open_file fails and sets file_problem.
    const std::filesystem::path blocker = folder.path().toStdString() + "/file";
    std::ofstream(blocker) << "x";
    MessageLog log;
    EXPECT_FALSE(log.open_file(blocker / "kxlive.log"));
    EXPECT_NE(log.file_problem().find("記録ファイルを開けません"), std::string::npos);
    // Even after that failure, add still keeps entries in memory.
    log.add(at_second(1), LogKind::status, "kept in memory");
    EXPECT_EQ(log.entries_after(0).size(), 1u);
}

TEST(MessageLog, FileLivesInTheStateFolder) {
    // XDG_STATE_HOME is saved here and put back at the end, so later tests in the same process see
    // it as before.
    const char* saved_state = std::getenv("XDG_STATE_HOME");
    const std::string saved = saved_state ? saved_state : "";
    setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
    EXPECT_EQ(default_log_path(), "/var/tmp/state/kxlive/kxlive.log");
    setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored
    // HOME is given a value if it has none, so the fallback under HOME/.local/state has a base to
    // build on.
    setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    EXPECT_EQ(default_log_path(),
              std::filesystem::path(std::getenv("HOME")) / ".local/state/kxlive/kxlive.log");
    if (saved_state) {
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
}

TEST(MessageLog, SecretIsHiddenWhereverItStands) {
    // Each occurrence becomes four asterisks, whatever its length. Here the four-letter secret
    // twice in a row gives eight. The seven-character password in the panel test also gives four.
    EXPECT_EQ(without_secret("pw=abcd, again abcdabcd", "abcd"), "pw=****, again ********");
    EXPECT_EQ(without_secret("nothing to hide", ""), "nothing to hide");
}

}  // namespace
}  // namespace kx
