/*
 * Tests the reader and writer of the sixteen-line settings file: the exact bytes written, round
 * trips, how files written by hand or damaged are read, file mode, failed and killed writes, kept
 * text encodings, quoting rules, odd things standing at the path, and the default path. Each
 * fixture test works in a fresh directory made by mkdtemp, so counting its entries shows whether
 * any temporary or backup file was left. typical_settings, typical_file and with_line give one
 * known baseline; most cases change one value or one line and compare with that baseline changed
 * the same way. The crash test runs this same binary again as a child that writes until it is
 * killed.
 */
#include "settings/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable buffer; the fixed
    // name is then appended to the unique directory.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kx_settings_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        path = directory / settings_file_name;
    }
    // Owner permissions are added back first because FailedWriteLeavesTheOldFile makes the
    // directory read and exec only, and remove_all could not delete the file inside it otherwise;
    // errors are ignored so teardown never fails a test.
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(directory, ignored);
    }

    // Plants raw bytes at the settings path, truncating whatever was there.
    void put_file(const std::string& bytes) const {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    std::string file_bytes() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // A result of 1 means the settings file stands alone, with no temporary or backup beside it.
    int entries_in_directory() const {
        return static_cast<int>(std::distance(fs::directory_iterator(directory), {}));
    }

    fs::path directory;
    fs::path path;
};

// Field for field, this is the same as typical_file: the sixteen values here appear in the file's
// line order.
Settings typical_settings() {
    Settings s;
    s.dark_subtract_in_grab = 0;
    s.port_choice = 2;
    s.head_type = 4;
    s.cpu_unit_type = 4;
    s.binning = 1;
    s.cooling_setpoint = -10;
    s.exposure_ms = 10;
    s.wait_seconds = 0;
    s.save_file_name = "kx-s_file.bmp";
    s.save_folder = "c:\\";
    s.naming_mode = 0;
    s.ftp_fixed_name = 0;
    s.screen_caption = "Tokyo Mitaka";
    s.ftp_server = "ftp.example.net";
    s.ftp_account = "kxuser";
    s.ftp_password = "secret";
    return s;
}

// A number line holds a blank in front for values of zero or more and one after, while a negative
// value puts its sign in the front place: -10 gives "-10 ", 0 gives " 0 ". Texts are bare and
// every line ends in CR LF.
const char* const typical_file =
    " 0 \r\n 2 \r\n 4 \r\n 4 \r\n 1 \r\n-10 \r\n 10 \r\n 0 \r\n"
    "kx-s_file.bmp\r\nc:\\\r\n 0 \r\n 0 \r\n"
    "Tokyo Mitaka\r\nftp.example.net\r\nkxuser\r\nsecret\r\n";

// The text form, the file written and the value read back are checked against one baseline; a
// sound file reads with an empty problem and not from defaults.
TEST_F(SettingsFile, TypicalValuesGiveTheKnownBytes) {
    EXPECT_EQ(settings_file_text(typical_settings()), typical_file);
    write_settings(path, typical_settings());
    EXPECT_EQ(file_bytes(), typical_file);

    const SettingsReadResult read = read_settings(path);
    EXPECT_FALSE(read.from_defaults);
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.settings, typical_settings());
}

// Every value that keeps to the format comes back unchanged, and so does every file written from
// it, byte for byte. Texts that would be split or trimmed go out quoted and still come back.
TEST_F(SettingsFile, ValuesRoundTrip) {
    struct Case {
        const char* what;
        std::function<void(Settings&)> change;
        const char* expected_line;  // the line the change must produce, without CR LF
    };
    // The expected lines show the number format: 0.25 is written " .25 " with no zero before the
    // point, and fifteen fractional digits survive. The 16-bit case sets exposure and wait in one
    // statement with the comma operator and looks only for the wait's line. Texts with a comma, an
    // edge blank or a tab go out quoted; inner blanks and a single quote do not.
    const Case cases[] = {
        {"negative wait", [](Settings& s) { s.wait_seconds = -5; }, "-5 "},
        {"set point with a fraction", [](Settings& s) { s.cooling_setpoint = -12.5; }, "-12.5 "},
        {"set point below one", [](Settings& s) { s.cooling_setpoint = 0.25; }, " .25 "},
        {"set point with fifteen digits",
         [](Settings& s) { s.cooling_setpoint = -0.123456789012345; }, "-.123456789012345 "},
        {"16-bit extremes", [](Settings& s) { s.exposure_ms = 32767, s.wait_seconds = -32768; },
         "-32768 "},
        {"naming mode outside 0-2", [](Settings& s) { s.naming_mode = 3; }, " 3 "},
        {"empty caption", [](Settings& s) { s.screen_caption = ""; }, ""},
        {"Japanese caption", [](Settings& s) { s.screen_caption = "国立天文台 三鷹"; },
         "国立天文台 三鷹"},
        {"comma in the caption", [](Settings& s) { s.screen_caption = "Tokyo, Japan"; },
         "\"Tokyo, Japan\""},
        {"leading blank in the account", [](Settings& s) { s.ftp_account = " kx"; }, "\" kx\""},
        {"trailing blank in the password", [](Settings& s) { s.ftp_password = "pw "; }, "\"pw \""},
        {"tab at the end of the server", [](Settings& s) { s.ftp_server = "host\t"; },
         "\"host\t\""},
        {"blanks only", [](Settings& s) { s.save_file_name = "   "; }, "\"   \""},
        {"inner blanks and a single quote", [](Settings& s) { s.ftp_password = "a b'c"; }, "a b'c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = typical_settings();
        c.change(settings);
        const std::string text = settings_file_text(settings);
        // CR LF on both sides makes the match a whole line, so the empty caption must produce an
        // empty line.
        EXPECT_NE(text.find(std::string("\r\n") + c.expected_line + "\r\n"), std::string::npos);

        write_settings(path, settings);
        const SettingsReadResult read = read_settings(path);
        EXPECT_FALSE(read.from_defaults) << read.problem;
        EXPECT_EQ(read.settings, settings);

        // Writing what was read must reproduce the first text byte for byte, so reading drops
        // nothing the writer emits.
        write_settings(path, read.settings);
        EXPECT_EQ(file_bytes(), text);
    }
}

// Files written by hand or by other tools: the field rules, not our own writer, decide.
TEST_F(SettingsFile, ReaderFollowsTheFieldRules) {
    struct Case {
        const char* what;
        std::string bytes;
        std::function<void(Settings&)> expected;  // applied to typical_settings()
    };
    const std::string lf_only =
        " 0 \n 2 \n 4 \n 4 \n 1 \n-10 \n 10 \n 0 \nkx-s_file.bmp\nc:\\\n 0 \n 0 \n"
        "Tokyo Mitaka\nftp.example.net\nkxuser\nsecret\n";
    // Line ends may be CR LF, LF, or missing after the last value; lines past the sixteenth are
    // ignored; commas split values within one line, so " 1, 3 ,16,16 , 2" fills the first five
    // fields. Numbers take a plus sign, a point or an exponent (-1e1 reads as -10, 4.0 as 4). A
    // fraction on an integer line rounds half to even: 8.5 gives 8, 9.5 gives 10.
    const Case cases[] = {
        {"LF line ends", lf_only, [](Settings&) {}},
        {"no line end after the last value",
         std::string(typical_file).substr(0, std::string(typical_file).size() - 2),
         [](Settings&) {}},
        {"lines after the sixteenth are ignored", std::string(typical_file) + "junk\r\n 7 \r\n",
         [](Settings&) {}},
        {"several values on one line, separated by commas",
         " 1, 3 ,16,16 , 2\r\n-7.5\r\n 100 \r\n 3 \r\nkx-s_file.bmp,c:\\\r\n 1 \r\n 1 \r\n"
         "Tokyo Mitaka\r\nftp.example.net\r\nkxuser\r\nsecret\r\n",
         [](Settings& s) {
             s.dark_subtract_in_grab = 1, s.port_choice = 3, s.head_type = 16;
             s.cpu_unit_type = 16, s.binning = 2, s.cooling_setpoint = -7.5;
             s.exposure_ms = 100, s.wait_seconds = 3, s.naming_mode = 1, s.ftp_fixed_name = 1;
         }},
        {"blanks around texts are dropped unless quoted",
         std::string(" 0 \r\n 2 \r\n 4 \r\n 4 \r\n 1 \r\n-10 \r\n 10 \r\n 0 \r\n") +
             "   kx-s_file.bmp   \r\n\" c:\\ \"  \r\n 0 \r\n 0 \r\n" +
             "\"a, b\"\r\nftp.example.net\r\nkxuser\r\nsecret\r\n",
         [](Settings& s) { s.save_folder = " c:\\ ", s.screen_caption = "a, b"; }},
        {"a number with a plus sign, a point and an exponent",
         " 0 \r\n+2 \r\n 4.0 \r\n 4 \r\n 1 \r\n-1e1 \r\n 10 \r\n 0 \r\n"
         "kx-s_file.bmp\r\nc:\\\r\n 0 \r\n 0 \r\nTokyo Mitaka\r\nftp.example.net\r\nkxuser\r\n"
         "secret\r\n",
         [](Settings&) {}},
        {"an integer line with a fraction rounds half to even",
         " 0 \r\n 2 \r\n 4 \r\n 4 \r\n 1 \r\n-10 \r\n 8.5 \r\n 9.5 \r\n"
         "kx-s_file.bmp\r\nc:\\\r\n 0 \r\n 0 \r\nTokyo Mitaka\r\nftp.example.net\r\nkxuser\r\n"
         "secret\r\n",
         [](Settings& s) { s.exposure_ms = 8, s.wait_seconds = 10; }},
    };
    // Each case plants its bytes, and its lambda turns the baseline into the settings the reader
    // must return.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(c.bytes);
        Settings expected = typical_settings();
        c.expected(expected);
        const SettingsReadResult read = read_settings(path);
        EXPECT_FALSE(read.from_defaults) << read.problem;
        EXPECT_EQ(read.settings, expected);
    }
}

// The old file is given mode 0644 to show that the replacement does not take over its mode; the
// mode must be 0600 both when a file is replaced and when none existed.
TEST_F(SettingsFile, WrittenReadableByTheOwnerOnly) {
    put_file("old");
    ::chmod(path.c_str(), 0644);
    write_settings(path, typical_settings());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(entries_in_directory(), 1);

    fs::remove(path);
    write_settings(path, typical_settings());
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A write that fails says where and why, and leaves the file the next start will read as it was,
// with no temporary file behind.
TEST_F(SettingsFile, FailedWriteLeavesTheOldFile) {
    // The baseline on disk whose bytes each failed write must leave intact.
    write_settings(path, typical_settings());
    Settings changed = typical_settings();
    changed.exposure_ms = 500;

    struct Case {
        const char* what;
        std::function<void()> arrange, restore;
    };
    // Saved so the restore lambda can put back the exact file size limit.
    struct rlimit saved_limit {};
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    // SIGXFSZ would end the process once the limit is passed; ignoring it makes the write fail
    // with an error the writer can report.
    void (*saved_handler)(int) = SIG_DFL;
    const Case cases[] = {
        {"disk full half-way",
         [&] {
             // A file size limit makes the kernel refuse the write after the first bytes, as a
             // full disk would.
             saved_handler = std::signal(SIGXFSZ, SIG_IGN);
             struct rlimit small = saved_limit;
             // 20 bytes is less than typical_file, so the kernel refuses the write partway
             // through.
             small.rlim_cur = 20;
             ::setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] {
             ::setrlimit(RLIMIT_FSIZE, &saved_limit);
             std::signal(SIGXFSZ, saved_handler);
         }},
        {"directory not writable",
         [&] { fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec); },
         [&] { fs::permissions(directory, fs::perms::owner_all); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Root bypasses directory permissions, so the write would succeed and the case would prove
        // nothing.
        if (std::string(c.what) == "directory not writable" && ::geteuid() == 0) {
            continue;  // root writes into any directory
        }
        // Restore runs before any expectation, so the file size limit or the locked directory
        // never carries over into the checks or the next case; if nothing is thrown the message
        // stays empty and the find below fails.
        c.arrange();
        std::string message;
        try {
            write_settings(path, changed);
        } catch (const FileWriteError& error) {
            message = error.what();
        }
        c.restore();
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        // rfind(' ', 0) returning 0 means the message starts with a blank, as the status texts
        // checked elsewhere do.
        EXPECT_EQ(message.rfind(' ', 0), 0u) << message;
        EXPECT_EQ(file_bytes(), typical_file);
        EXPECT_EQ(entries_in_directory(), 1);
    }

    // A missing parent directory is also reported as FileWriteError.
    EXPECT_THROW(write_settings(directory / "missing" / settings_file_name, changed),
                 FileWriteError);
}

// The typical file with line `line` (1-16) replaced.
std::string with_line(int line, const std::string& replacement) {
    std::string bytes = typical_file;
    std::size_t start = 0;
    for (int i = 1; i < line; ++i) start = bytes.find("\r\n", start) + 2;
    bytes.replace(start, bytes.find("\r\n", start) - start, replacement);
    return bytes;
}

// Settings files as they exist in the field, on the real reader: a value that cannot be used costs
// that value alone, and the status line names its line.
TEST_F(SettingsFile, DamagedLinesCostOnlyTheirValue) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* problem;  // a piece the status text must hold; nullptr for a sound file
        std::function<void(Settings&)> expected;  // applied to typical_settings()
    };
    // Expected values show what stands in for an unusable value: port 7 becomes 0, while set point
    // 1e309, the unclosed quote and the missing sixteenth value take the Settings{} default. In
    // cases that change nothing, the value read equals the typical one. Every other line keeps its
    // value.
    const Settings defaults;
    const Case cases[] = {
        {"port 7", with_line(2, " 7 "), "2行目", [&](Settings& s) { s.port_choice = 0; }},
        {"head 5", with_line(3, " 5 "), "3行目", [&](Settings& s) { s.head_type = 4; }},
        {"controller 0", with_line(4, " 0 "), "4行目", [](Settings&) {}},
        {"binning 3", with_line(5, " 3 "), "5行目", [](Settings&) {}},
        {"set point 1e309", with_line(6, " 1e309 "), "6行目",
         [&](Settings& s) { s.cooling_setpoint = defaults.cooling_setpoint; }},
        {"set point -300", with_line(6, "-300 "), "6行目", [](Settings&) {}},
        {"set point not a number", with_line(6, " nan "), "6行目", [](Settings&) {}},
        {"exposure -5", with_line(7, "-5 "), "7行目", [](Settings&) {}},
        {"exposure -30000", with_line(7, "-30000 "), "7行目", [](Settings&) {}},
        {"exposure 7", with_line(7, " 7 "), "7行目", [](Settings&) {}},
        {"exposure past 16 bits", with_line(7, " 40000 "), "7行目", [](Settings&) {}},
        {"wait with a unit", with_line(8, " 5ms "), "8行目", [](Settings&) {}},
        {"wait with a blank inside", with_line(8, " 5 s"), "8行目", [](Settings&) {}},
        {"empty number line", with_line(11, ""), "11行目", [](Settings&) {}},
        {"quote never closed", with_line(13, "\"Tokyo"), "13行目",
         [&](Settings& s) { s.screen_caption = defaults.screen_caption; }},
        {"fifteen values",
         std::string(typical_file).substr(0, std::string(typical_file).rfind("secret")), "16番目",
         [&](Settings& s) { s.ftp_password = defaults.ftp_password; }},
        {"LF-only line ends",
         " 0 \n 2 \n 4 \n 4 \n 1 \n-10 \n 10 \n 0 \nkx-s_file.bmp\nc:\\\n 0 \n 0 \n"
         "Tokyo Mitaka\nftp.example.net\nkxuser\nsecret\n",
         nullptr, [](Settings&) {}},
        {"LF-only with a damaged line",
         " 0 \n 2 \n 4 \n 4 \n 3 \n-10 \n 10 \n 0 \nkx-s_file.bmp\nc:\\\n 0 \n 0 \n"
         "Tokyo Mitaka\nftp.example.net\nkxuser\nsecret\n",
         "5行目", [](Settings&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(c.bytes);
        Settings expected = typical_settings();
        c.expected(expected);
        SettingsReadResult read;
        ASSERT_NO_THROW(read = read_settings(path));
        EXPECT_EQ(read.settings, expected);
        EXPECT_FALSE(read.from_defaults);
        if (c.problem == nullptr) {
            EXPECT_EQ(read.problem, "");
            EXPECT_FALSE(read.file.damaged);
        } else {
            EXPECT_EQ(read.problem.rfind(" KXHOSTPC.INI", 0), 0u) << read.problem;
            EXPECT_NE(read.problem.find(c.problem), std::string::npos) << read.problem;
            EXPECT_TRUE(read.file.damaged);
        }
    }

    put_file(with_line(3, " 5 ").replace(0, 3, " x "));
    const SettingsReadResult two = read_settings(path);
    EXPECT_NE(two.problem.find("1,3行目"), std::string::npos) << two.problem;
    EXPECT_EQ(two.settings.port_choice, 2);
}

// Before a damaged file is first rewritten its bytes are kept beside it; later writes of the now
// sound file keep no more copies.
TEST_F(SettingsFile, DamagedFileKeptBesideBeforeTheFirstRewrite) {
    const std::string damaged = with_line(8, " 5ms ");
    put_file(damaged);
    SettingsReadResult read = read_settings(path);
    ASSERT_TRUE(read.file.damaged);

    Settings changed = read.settings;
    changed.exposure_ms = 250;
    // Writing with the read's file record returns a note naming the backup; the backup holds the
    // damaged bytes unchanged, and the rewritten file reads back sound.
    const std::string note = write_settings(read.file, changed);
    EXPECT_NE(note.find("KXHOSTPC.INI.bak"), std::string::npos) << note;
    std::ifstream in(backup_path(path), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    EXPECT_EQ(read_settings(path).settings, changed);
    EXPECT_EQ(read_settings(path).problem, "");

    // Once the backup is removed, the file is damaged again and read again. The first write from
    // that read makes a fresh copy, which is removed; the second, with the file now sound, must
    // return an empty note and keep no copy.
    put_file(damaged);  // stands for another program's damage: the next start sees it afresh
    fs::remove(backup_path(path));
    SettingsReadResult sound = read_settings(path);
    write_settings(sound.file, changed);
    fs::remove(backup_path(path));
    EXPECT_EQ(write_settings(sound.file, changed), "");
    EXPECT_FALSE(fs::exists(backup_path(path)));
}

// Texts keep the encoding their file was written in, and an unchanged text goes back byte for
// byte; only a text the file's encoding cannot hold is refused, naming its line.
TEST_F(SettingsFile, TextsKeepTheirFilesEncoding) {
    struct Case {
        const char* what;
        std::string caption_bytes;   // line 13 as the file holds it
        std::string folder_bytes;    // line 10
        std::string password_bytes;  // line 16
        TextEncoding encoding;
        const char* caption;  // as shown, UTF-8
        const char* password;
        const char* typed;  // a new caption that the encoding can hold
        std::string typed_bytes;
        const char* foreign;  // one it cannot
    };
    const Case cases[] = {
        {"Shift-JIS as written on Windows",
         "\x8D\x91\x97\xA7\x93\x56\x95\xB6\x91\xE4\x20\x8E\x4F\x91\xE9",
         "c:\\\x8A\xCF\x91\xAA\x8F\x8A\\\x83\x5C\\", "secret", TextEncoding::shift_jis,
         "国立天文台 三鷹", "secret", "観測所～", "\x8A\xCF\x91\xAA\x8F\x8A\x81\x60", "🔭"},
        {"UTF-8", "国立天文台 三鷹", "c:\\観測所\\ソ\\", "secret", TextEncoding::utf8,
         "国立天文台 三鷹", "secret", "観測所～", "観測所～", nullptr},
        {"Latin-1 password", "Tokyo", "c:\\",
         "gr\xFC\xDF"
         "e",
         TextEncoding::latin1, "Tokyo", "grüße", "Zürich", "Z\xFCrich", "三鷹"},
        // Latin-1 bytes that also read as Shift-JIS are shown as such, and still go back as they
        // came: the server gets the password it always got.
        {"Latin-1 password that reads as Shift-JIS", "Tokyo", "c:\\", "p\xE4sswort",
         TextEncoding::shift_jis, "Tokyo", "p舖swort", "三鷹", "\x8E\x4F\x91\xE9", "🔭"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = with_line(13, c.caption_bytes);
        {
            std::size_t start = 0;
            for (int i = 1; i < 10; ++i) start = bytes.find("\r\n", start) + 2;
            bytes.replace(start, bytes.find("\r\n", start) - start, c.folder_bytes);
            start = 0;
            for (int i = 1; i < 16; ++i) start = bytes.find("\r\n", start) + 2;
            bytes.replace(start, bytes.find("\r\n", start) - start, c.password_bytes);
        }
        put_file(bytes);
        SettingsReadResult read = read_settings(path);
        EXPECT_EQ(read.problem, "");
        EXPECT_EQ(read.file.encoding, c.encoding);
        EXPECT_EQ(read.settings.screen_caption, c.caption);
        EXPECT_EQ(read.settings.ftp_password, c.password);

        // Nothing changed but the exposure: every text line stays as it was.
        Settings changed = read.settings;
        changed.exposure_ms = 250;
        write_settings(read.file, changed);
        std::string expected = bytes;
        expected.replace(expected.find("\r\n 10 \r\n") + 2, 4, " 250 ");
        EXPECT_EQ(file_bytes(), expected);

        changed.screen_caption = c.typed;
        write_settings(read.file, changed);
        // The typed caption must be stored as its bytes in the file's own encoding and read back
        // equal.
        EXPECT_NE(file_bytes().find("\r\n" + c.typed_bytes + "\r\n"), std::string::npos);
        EXPECT_EQ(read_settings(path).settings, changed);

        if (c.foreign != nullptr) {
            const std::string before = file_bytes();
            changed.screen_caption = c.foreign;
            EXPECT_TRUE(text_refusal(c.foreign, c.encoding).has_value());
            try {
                write_settings(read.file, changed);
                ADD_FAILURE() << "a text the encoding cannot hold was written";
            } catch (const FileWriteError& error) {
                EXPECT_NE(std::string(error.what()).find("13行目"), std::string::npos)
                    << error.what();
            }
            EXPECT_EQ(file_bytes(), before);
        }
    }
}

// A double quote can be stored wherever the text needs no quotes of its own; CR, LF, a leading
// quote, and a quote in a text that must be quoted cannot.
TEST_F(SettingsFile, QuotesWhereTheFormatAllowsThem) {
    struct Case {
        const char* text;
        bool storable;
    };
    // A double quote is storable only where the text needs no quoting. A comma or an edge blank
    // makes quoting necessary, so "a\"b,c" and "a\"b " fail. A leading quote would be read as
    // opening a quoted text, and CR or LF would split the line. The empty text is storable.
    const Case cases[] = {
        {"pa\"ss", true}, {"say \"hi\"", true}, {"a'b", true},    {"plain", true},
        {"a,b", true},    {" lead", true},      {"", true},       {"\"quoted\"", false},
        {"\"", false},    {"a\"b,c", false},    {"a\"b ", false}, {"two\r\nlines", false},
        {"cr\r", false},  {"lf\n", false},
    };
    write_settings(path, typical_settings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // storable_text must agree with the writer: storable texts round trip through the file,
        // others throw and leave the file's bytes.
        EXPECT_EQ(storable_text(c.text), c.storable);
        Settings settings = typical_settings();
        settings.ftp_password = c.text;
        const std::string before = file_bytes();
        if (c.storable) {
            write_settings(path, settings);
            EXPECT_EQ(read_settings(path).settings, settings);
        } else {
            EXPECT_THROW(write_settings(path, settings), FileWriteError);
            EXPECT_EQ(file_bytes(), before);
        }
    }
}

// What is on disk in place of a plain settings file is never read whole and never silently
// replaced.
TEST_F(SettingsFile, WhatStandsOnDisk) {
    // Huge: a sparse file of 4 GiB; reading it whole would take that much memory.
    {
        // ftruncate to 4LL << 30, which is 4294967296 bytes, makes a sparse file that takes no
        // disk blocks.
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 4LL << 30), 0);
        ::close(fd);
    }
    // Past the 64KiB limit the reader returns defaults. Writing replaces the file but first keeps
    // it whole as the .bak copy, full size, and the new file then reads back as written.
    SettingsReadResult huge = read_settings(path);
    EXPECT_TRUE(huge.from_defaults);
    EXPECT_EQ(huge.settings, Settings{});
    EXPECT_NE(huge.problem.find("64KiB"), std::string::npos) << huge.problem;
    EXPECT_NE(write_settings(huge.file, typical_settings()).find(".bak"), std::string::npos);
    EXPECT_EQ(fs::file_size(backup_path(path)), 4ULL << 30);
    EXPECT_EQ(read_settings(path).settings, typical_settings());
    fs::remove(backup_path(path));

    // Read-only: used for the run, said so, never replaced.
    write_settings(path, typical_settings());
    ::chmod(path.c_str(), 0400);
    // A read-only file is still used for the run, with a problem saying so; a write from that read
    // throws and changes no byte.
    SettingsReadResult read_only = read_settings(path);
    EXPECT_EQ(read_only.settings, typical_settings());
    EXPECT_NE(read_only.problem.find("読み取り専用"), std::string::npos) << read_only.problem;
    Settings changed = typical_settings();
    changed.exposure_ms = 500;
    try {
        write_settings(read_only.file, changed);
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const FileWriteError& error) {
        EXPECT_NE(std::string(error.what()).find("読み取り専用"), std::string::npos);
    }
    EXPECT_EQ(file_bytes(), typical_file);
    ::chmod(path.c_str(), 0600);
    fs::remove(path);

    // A directory in its place.
    fs::create_directory(path);
    // A directory at the path gives defaults and a problem naming a folder. Both the write from
    // the read and a plain write throw, the directory stays, and the only entry left is the path
    // itself.
    SettingsReadResult directory_read = read_settings(path);
    EXPECT_TRUE(directory_read.from_defaults);
    EXPECT_EQ(directory_read.settings.port_choice, 0);
    EXPECT_NE(directory_read.problem.find("フォルダ"), std::string::npos);
    EXPECT_THROW(write_settings(directory_read.file, typical_settings()), FileWriteError);
    // Even a writer that did not read first gets as far as the rename, and leaves no copy behind.
    EXPECT_THROW(write_settings(path, typical_settings()), FileWriteError);
    EXPECT_TRUE(fs::is_directory(path));
    for (const auto& entry : fs::directory_iterator(directory)) {
        EXPECT_EQ(entry.path().filename(), settings_file_name) << entry.path();
    }
}

// A writer killed at any moment leaves the old file or the new one, whole, and once the next start
// has run no other file that holds the password.
TEST_F(SettingsFile, KilledWriterLeavesNoPasswordCopy) {
    Settings first = typical_settings();
    first.ftp_password = "first-secret";
    Settings second = typical_settings();
    second.ftp_password = "second-secret";
    write_settings(path, first);

    int survivors = 0;
    // Twelve rounds kill the child after 150 ms to 557 ms, 37 ms more each round, so the kill
    // lands at varied points of the write cycle.
    for (int round = 0; round < 12; ++round) {
        const std::string directory_text = directory.string();
        // /proc/self/exe is this test binary; the gtest filter makes the child run only
        // SettingsCrashChild.WritesForever.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::string> arguments = {self,
                                              "--gtest_filter=SettingsCrashChild.WritesForever"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The child finds the directory through this variable, placed before the inherited
        // environment.
        std::string variable = "KX_SETTINGS_CRASH_DIR=" + directory_text;
        std::vector<char*> envp = {variable.data()};
        for (char** inherited = environ; *inherited != nullptr; ++inherited) {
            envp.push_back(*inherited);
        }
        envp.push_back(nullptr);
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()),
                  0);
        // Let it get into its writes, then kill it wherever it is.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        // Entries beyond the settings file are temporaries left by the killed child; they are
        // counted before read_settings, and the loop below requires that none are left once it has
        // run.
        survivors += entries_in_directory() - 1;
        // The next start must find a whole file holding one of the two settings, with no problem.
        const SettingsReadResult next_start = read_settings(path);
        EXPECT_EQ(next_start.problem, "");
        EXPECT_TRUE(next_start.settings == first || next_start.settings == second);
        for (const auto& entry : fs::directory_iterator(directory)) {
            EXPECT_EQ(entry.path().filename(), settings_file_name) << entry.path();
        }
    }
    // The count is printed for information only; nothing asserts on it.
    std::printf("named temporaries left by a killed writer before the next start: %d\n", survivors);
}

}  // namespace

// The child of KilledWriterLeavesNoPasswordCopy: writes two settings in turn until killed.
TEST(SettingsCrashChild, WritesForever) {
    // In an ordinary run of the suite the variable is absent and this test skips.
    const char* directory = std::getenv("KX_SETTINGS_CRASH_DIR");
    if (directory == nullptr) GTEST_SKIP() << "runs only as the child of a crash test";
    Settings first = typical_settings();
    first.ftp_password = "first-secret";
    Settings second = typical_settings();
    second.ftp_password = "second-secret";
    const fs::path path = fs::path(directory) / settings_file_name;
    // Even rounds write second, odd rounds first; the loop ends only when the parent sends
    // SIGKILL.
    for (long i = 0;; ++i) write_settings(path, i % 2 == 0 ? second : first);
}

namespace {

TEST_F(SettingsFile, DefaultPathIsTheCurrentDirectory) {
    // The current directory is process-wide, so it is saved and restored after both cases.
    const fs::path saved = fs::current_path();
    for (const fs::path& where : {directory, fs::path("/")}) {
        fs::current_path(where);
        EXPECT_EQ(default_settings_path(), fs::current_path() / "KXHOSTPC.INI");
        // For "/" the path must be "/KXHOSTPC.INI"; this catches a join that adds a second
        // separator after the root.
        EXPECT_EQ(default_settings_path().string().find("//"), std::string::npos);
    }
    fs::current_path(saved);
}

}  // namespace
}  // namespace kx
