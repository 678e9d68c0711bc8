/*
 * Checks how the words of a command line become player options, how a moment is matched to a
 * recording in a folder, and how a path that cannot be played is explained. The option tests hand
 * their words to parse, which lays them out as main would receive them. The other tests build real
 * files under the temporary folder and put their paths to the check. Answers about paths travel as
 * one string, so that they read the same whether worked out in this process or piped back from a
 * child.
 */
#include "player/ui/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "player/engine/player.h"

namespace vq {
namespace {

// Takes the words by value because argv points into these very strings. The program name goes in
// before any pointer is taken: an insertion moves strings and would leave earlier pointers
// dangling.
PlayerOptions parse(std::vector<std::string> words) {
    words.insert(words.begin(), "vqplay");
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    return parsePlayerOptions(argv);
}

TEST(PlayerOptions, ReadsFileAudioAndLayout) {
    const auto o = parse({"--audio", "none", "--layout=framed", "a.vqx"});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.audio, "none");
    EXPECT_EQ(o.layout, "framed");
    EXPECT_EQ(o.file, "a.vqx");
    const auto defaults = parse({});
    EXPECT_EQ(defaults.audio, "sdl");
    EXPECT_EQ(defaults.layout, "phone");
    EXPECT_EQ(defaults.file, "");
    EXPECT_EQ(parse({"--audio=file:/tmp/x.wav"}).audio, "file:/tmp/x.wav");
    // After "--" a word is a file name even when it starts with a dash or spells a known option.
    EXPECT_EQ(parse({"--", "-odd name.vqx"}).file, "-odd name.vqx");
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
    EXPECT_FALSE(defaults.verbose);
    EXPECT_TRUE(parse({"a.vqx", "--verbose"}).verbose);
    EXPECT_EQ(parse({"--", "--verbose"}).file, "--verbose");
}

// Only the presence of an error is checked, not its wording. The --at cases lack, in turn,
// something to search, a time of day, a date and a valid month.
TEST(PlayerOptions, RefusesWhatItCannotUse) {
    for (const auto& words :
         std::vector<std::vector<std::string>>{{"--audio"},
                                               {"--layout"},
                                               {"--layout", "tiny"},
                                               {"--bogus"},
                                               {"a.vqx", "b.vqx"},
                                               {"--at"},
                                               {"--at", "2026-12-17 10:00:00"},
                                               {"--at", "2026-12-17", "day"},
                                               {"--at=10:00:00", "day"},
                                               {"--at", "2026-13-17 10:00:00", "day"}})
        EXPECT_NE(parse(words).error, "") << words.front() << " " << words.size();
}

TEST(PlayerOptions, ReadsTheMomentToStartAt) {
    for (const auto& words :
         std::vector<std::vector<std::string>>{{"--at", "2026-12-17 10:00:05", "day"},
                                               {"day", "--at=2026-12-17 10:00:05"},
                                               {"--at", "2026-12-17T10:00:05", "day"}}) {
        const auto o = parse(words);
        EXPECT_EQ(o.error, "") << words.front();
        EXPECT_EQ(o.at, (RecordTime{2026, 12, 17, 10, 0, 5})) << words.front();
        EXPECT_EQ(o.file, "day") << words.front();
    }
    // Year 0 marks that no moment was asked for.
    EXPECT_EQ(parse({"a.vqx"}).at.year, 0);
}

namespace fs = std::filesystem;

// Why vqplay refuses `path`, and the notice for the window after a "|", judged as
// an ordinary user: root may read anything, so
// as root the check runs in a child that has become "nobody". Nothing when the
// child cannot change user.
std::string problemOf(const fs::path& path) {
    const RecordingPath checked = checkRecordingPath(path);
    // The notice may be null, which must not reach the string concatenation. A path with nothing
    // against it gives just "|".
    return checked.problem + "|" + (checked.notice ? checked.notice : "");
}

std::optional<std::string> problemAsUser(const fs::path& path) {
    if (::geteuid() != 0)
        return problemOf(path);
    // Made before the fork so that parent and child share it.
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The group changes first, since a process that has given up root may no longer change it.
        // The "\x01" cannot be mistaken for an answer, as every answer of problemOf contains a
        // "|".
        const std::string problem =
            ::setgid(65534) == 0 && ::setuid(65534) == 0 ? problemOf(path) : std::string("\x01");
        // _exit then ends the child without running the exit handlers or flushing the output
        // buffers it copied from the test process.
        const ssize_t written = ::write(channel[1], problem.data(), problem.size());
        ::_exit(written == ssize_t(problem.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string problem;
    char buffer[256];
    // Reading ends at 0, which comes only when no write end is open; that is why the parent has
    // closed its own first.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        problem.append(buffer, size_t(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (problem == "\x01")
        return std::nullopt;
    return problem;
}

// Two recordings of 10 s each from 10:00:00 and 10:00:20, a record every 250 ms.
TEST(RecordingAtCheck, FindsTheRecordingThatHoldsTheMoment) {
    const fs::path folder = fs::temp_directory_path() / ("vq-at-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const int start : {0, 20}) {
        char name[32];
        std::snprintf(name, sizeof name, "202612171000%02d.vqx", start);
        std::ofstream out(folder / name, std::ios::binary);
        const FileHeaderBytes header = makeFileHeader(320, 240);
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        for (int n = 0; n < 40; ++n) {
            // Four records share each second: n = 0 to 3 give the start and n = 39 gives start +
            // 9, so second 10 already lies in the gap.
            const auto record =
                makeRecordHeader({2026, 12, 17, 10, 0, uint16_t(start + n / 4)}, 0, 0, 0);
            out.write(reinterpret_cast<const char*>(record.data()), record.size());
        }
    }
    std::ofstream(folder / "notes.txt") << "not a recording";
    struct Case {
        uint16_t second;
        const char* file;  // nothing when no recording holds it
        // Bytes between the header and the record, as a share of the whole file, rounded down:
        // second 5 gives 64000 / 2304 = 27. The header counts in the total only, so second 9 gives
        // just 50.
        int32_t percent;
    };
    // 1024 + 40 records of 32 bytes: the records of second S begin at 1024 + 128 S.
    const Case cases[] = {
        {0, "20261217100000.vqx", 0},
        {5, "20261217100000.vqx", 640 * 100 / 2304},
        {9, "20261217100000.vqx", 1152 * 100 / 2304},
        {10, nullptr, 0},
        {19, nullptr, 0},
        {20, "20261217100020.vqx", 0},
        {29, "20261217100020.vqx", 1152 * 100 / 2304},
        {30, nullptr, 0},
    };
    for (const Case& c : cases) {
        // A file inside the folder must lead to the same answer as the folder itself, even one
        // that is no recording.
        for (const fs::path& given : {folder, folder / "notes.txt"}) {
            const RecordingAt found = findRecordingAt(given, {2026, 12, 17, 10, 0, c.second});
            if (c.file) {
                EXPECT_EQ(found.absolute, (folder / c.file).string()) << c.second;
                EXPECT_EQ(found.percent, c.percent) << c.second;
                EXPECT_EQ(found.problem, "") << c.second;
            } else {
                EXPECT_EQ(found.absolute, "") << c.second;
                EXPECT_NE(found.problem, "") << c.second;
                EXPECT_TRUE(found.notice) << c.second;
            }
        }
    }
    fs::remove_all(folder);
}

TEST(RecordingPathCheck, NamesWhyAFileCannotBePlayed) {
    const fs::path root = fs::temp_directory_path() / "vq_command_line_test";
    fs::remove_all(root);
    fs::create_directories(root / "folder.vqx");
    fs::create_directories(root / "locked");
    // One byte is enough here: the check is expected to accept this file whatever it holds.
    std::ofstream(root / "good.vqx") << "x";
    std::ofstream(root / "locked" / "inside.vqx") << "x";
    std::ofstream(root / "unreadable.vqx") << "x";
    ::mkfifo((root / "pipe.vqx").c_str(), 0644);
    fs::permissions(root / "unreadable.vqx", fs::perms::none);
    // Locked only after its file was written. That file keeps its own read permission; it is the
    // folder that bars the way to it.
    fs::permissions(root / "locked", fs::perms::none);
    // A path the system accepts but the engine cannot keep whole.
    const fs::path deep = root / std::string(200, 'd') / (std::string(60, 'f') + ".vqx");
    // Each name stays under the usual limit of 255 bytes, while the two together already make 200
    // + 1 + 64 = 265.
    fs::create_directories(deep.parent_path());
    std::ofstream(deep) << "x";
    // The length depends on where the temporary folder lies, so the expected message is built from
    // the measured value.
    const size_t deepLength = deep.string().size();
    ASSERT_GT(deepLength, Player::kMaxPathLength);
    const struct {
        fs::path path;
        std::string problem;
    } cases[] = {
        {root / "good.vqx", "|"},
        {root / "missing.vqx", "no such file|文件不存在"},
        {root / "good.vqx" / "below.vqx", "no such file|文件不存在"},
        {root / "folder.vqx", "it is a folder|这是一个文件夹"},
        {root / "pipe.vqx", "it is not a regular file|这不是一个普通文件"},
        {root / "unreadable.vqx", "permission denied|没有读取权限"},
        {root / "locked" / "inside.vqx", "permission denied|没有读取权限"},
        {deep, "the path is too long (" + std::to_string(deepLength) +
                   " bytes, at most 252)|文件路径太长"},
        {root / std::string(5000, 'x'), "the path is too long|文件路径太长"},
    };
    for (const auto& c : cases) {
        const auto problem = problemAsUser(c.path);
        if (!problem)
            GTEST_SKIP() << "cannot check as an ordinary user";
        EXPECT_EQ(*problem, c.problem) << c.path.string().substr(0, 80);
    }
    // The working directory belongs to the whole process, so it is put back right after the check.
    // The absolute path must still name the file under root afterwards.
    const fs::path cwd = fs::current_path();
    fs::current_path(root);
    const RecordingPath relative = checkRecordingPath("good.vqx");
    fs::current_path(cwd);
    EXPECT_EQ(relative.problem, "");
    EXPECT_EQ(relative.absolute, (root / "good.vqx").string());
    // Without this an ordinary user could not empty the locked folder. The unreadable file needs
    // no such change, as deleting it depends on its folder's permissions.
    fs::permissions(root / "locked", fs::perms::owner_all);
    fs::remove_all(root);
}

}  // namespace
}  // namespace vq
