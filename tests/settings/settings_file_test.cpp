#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "common/errors.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kx_settings_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        path = directory / settings_file_name;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(directory, ignored);
    }

    void put_file(const std::string& bytes) const {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    std::string file_bytes() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    int entries_in_directory() const {
        return static_cast<int>(std::distance(fs::directory_iterator(directory), {}));
    }

    fs::path directory;
    fs::path path;
};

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

const char* const typical_file =
    " 0 \r\n 2 \r\n 4 \r\n 4 \r\n 1 \r\n-10 \r\n 10 \r\n 0 \r\n"
    "kx-s_file.bmp\r\nc:\\\r\n 0 \r\n 0 \r\n"
    "Tokyo Mitaka\r\nftp.example.net\r\nkxuser\r\nsecret\r\n";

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
        EXPECT_NE(text.find(std::string("\r\n") + c.expected_line + "\r\n"), std::string::npos);

        write_settings(path, settings);
        const SettingsReadResult read = read_settings(path);
        EXPECT_FALSE(read.from_defaults) << read.problem;
        EXPECT_EQ(read.settings, settings);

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

// A file that cannot be trusted gives the defaults with no port chosen, so the settings dialog
// opens at start, and a status-line text that says so. Nothing throws.
TEST_F(SettingsFile, UnusableFilesGiveTheDefaultsWithNoPort) {
    const std::string typical(typical_file);
    auto replace_line = [&](int line, const std::string& with) {
        std::string bytes = typical;
        std::size_t start = 0;
        for (int i = 1; i < line; ++i) start = bytes.find("\r\n", start) + 2;
        bytes.replace(start, bytes.find("\r\n", start) - start, with);
        return bytes;
    };
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // none: no file at all
    };
    const Case cases[] = {
        {"missing file", std::nullopt},
        {"empty file", ""},
        {"fifteen values", typical.substr(0, typical.rfind("secret"))},
        {"text in a number line", replace_line(2, "abc")},
        {"number followed by letters", replace_line(7, " 10ms")},
        {"empty number line", replace_line(3, "")},
        {"blank number line", replace_line(5, "   ")},
        {"integer above 16 bits", replace_line(7, " 40000 ")},
        {"integer below 16 bits", replace_line(8, "-32769 ")},
        {"exponent without digits", replace_line(6, "-1e ")},
        {"quote never closed", replace_line(13, "\"Tokyo")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        if (c.bytes) put_file(*c.bytes);
        SettingsReadResult read;
        ASSERT_NO_THROW(read = read_settings(path));
        EXPECT_TRUE(read.from_defaults);
        Settings expected;
        expected.port_choice = 0;
        EXPECT_EQ(read.settings, expected);
        ASSERT_FALSE(read.problem.empty());
        EXPECT_EQ(read.problem[0], ' ');
        EXPECT_NE(read.problem.find(settings_file_name), std::string::npos);
    }

    fs::remove(path);
    fs::create_directory(path);
    const SettingsReadResult from_directory = read_settings(path);
    EXPECT_TRUE(from_directory.from_defaults);
    EXPECT_EQ(from_directory.settings.port_choice, 0);
    EXPECT_NE(from_directory.problem.find("読めません"), std::string::npos);
}

TEST_F(SettingsFile, WrittenReadableByTheOwnerOnly) {
    put_file("old");
    ::chmod(path.c_str(), 0644);
    write_settings(path, typical_settings());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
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
    write_settings(path, typical_settings());
    Settings changed = typical_settings();
    changed.exposure_ms = 500;

    struct Case {
        const char* what;
        std::function<void()> arrange, restore;
    };
    struct rlimit saved_limit {};
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    void (*saved_handler)(int) = SIG_DFL;
    const Case cases[] = {
        {"disk full half-way",
         [&] {
             // A file size limit makes the kernel refuse the write after the first bytes, as a
             // full disk would.
             saved_handler = std::signal(SIGXFSZ, SIG_IGN);
             struct rlimit small = saved_limit;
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
        if (std::string(c.what) == "directory not writable" && ::geteuid() == 0) {
            continue;  // root writes into any directory
        }
        c.arrange();
        std::string message;
        try {
            write_settings(path, changed);
        } catch (const FileWriteError& error) {
            message = error.what();
        }
        c.restore();
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        EXPECT_EQ(message.rfind(' ', 0), 0u) << message;
        EXPECT_EQ(file_bytes(), typical_file);
        EXPECT_EQ(entries_in_directory(), 1);
    }

    EXPECT_THROW(write_settings(directory / "missing" / settings_file_name, changed),
                 FileWriteError);
}

// A double quote, CR or LF has no form the reader would give back; such a value is refused
// rather than written to shift every later line.
TEST_F(SettingsFile, TextsThatCannotBeStoredAreRefused) {
    struct Case {
        const char* text;
        bool storable;
    };
    const Case cases[] = {
        {"plain", true},       {"a,b", true},         {" lead", true},         {"", true},
        {"say \"hi\"", false}, {"\"quoted\"", false}, {"two\r\nlines", false}, {"cr\r", false},
        {"lf\n", false},
    };
    write_settings(path, typical_settings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(storable_text(c.text), c.storable);
        if (c.storable) continue;
        Settings settings = typical_settings();
        settings.screen_caption = c.text;
        EXPECT_THROW(write_settings(path, settings), FileWriteError);
        EXPECT_EQ(file_bytes(), typical_file);
    }
}

TEST_F(SettingsFile, DefaultPathIsTheCurrentDirectory) {
    const fs::path saved = fs::current_path();
    for (const fs::path& where : {directory, fs::path("/")}) {
        fs::current_path(where);
        EXPECT_EQ(default_settings_path(), fs::current_path() / "KXHOSTPC.INI");
        EXPECT_EQ(default_settings_path().string().find("//"), std::string::npos);
    }
    fs::current_path(saved);
}

}  // namespace
}  // namespace kx
