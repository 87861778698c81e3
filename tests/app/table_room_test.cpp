// The size of a .patterns table is known before its first byte: one that cannot fit in the
// space its file system has free is not started, so the file system never fills; the complete
// result stays as after a failed write.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/cli_fixture.h"

namespace {

using Names = std::vector<std::string>;

std::uint64_t freeBytes(const std::string& directory) {
    struct statvfs info {};
    if (statvfs(directory.c_str(), &info) != 0) return 0;
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

const std::uint64_t Page = std::uint64_t(sysconf(_SC_PAGESIZE));
std::uint64_t pages(const std::string& content) { return (content.size() + Page - 1) / Page; }

Names namesIn(const std::string& directory) {
    Names names;
    DIR* entries = opendir(directory.c_str());
    while (dirent* entry = entries ? readdir(entries) : nullptr)
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    if (entries) closedir(entries);
    std::sort(names.begin(), names.end());
    return names;
}

std::string canonical(const std::string& directory) {
    char* real = realpath(directory.c_str(), nullptr);
    const std::string name = real ? real : "";
    free(real);
    return name;
}

// A tmpfs of a chosen size in the working directory (small/) takes the data, an earlier result
// and the run's outputs; the same data solved in disk/ gives the files to compare with.
class TableRoomTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        small = workDir + "/small";
        ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((workDir + "/disk").c_str(), 0755), 0);
    }
    void TearDown() override {
        unmount();
        CliTest::TearDown();
    }

    bool mountSmall(std::uint64_t bytes) {
        unmount();
        mounted = mount("varnel-table", small.c_str(), "tmpfs", 0,
                        ("size=" + std::to_string(bytes)).c_str()) == 0;
        return mounted;
    }
    // The earlier table made a mount point (bound onto itself), so that it is written in place.
    bool bindTable() {
        const std::string table = small + "/d.phase.patterns";
        tableBound = mount(table.c_str(), table.c_str(), nullptr, MS_BIND, nullptr) == 0;
        return tableBound;
    }
    void unmount() {
        if (tableBound) umount2((small + "/d.phase.patterns").c_str(), MNT_DETACH);
        if (mounted) umount2(small.c_str(), MNT_DETACH);
        tableBound = mounted = false;
    }

    // The result and the table of a run on disk.
    void solveOnDisk(const std::string& data, bool patterns, std::string& result,
                     std::string& table) {
        writeFile("disk/d.phase", data);
        const CliResult r = run(std::string("--nologo -d 1 ") +
                                (patterns ? "--output-patterns 1 " : "") + "disk/d.phase");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        result = readFile("disk/d.phase.reconstructed");
        table = readFile("disk/d.phase.patterns");
        std::remove((workDir + "/disk/d.phase.patterns").c_str());
    }

    // Solves small/d.phase with its table while watching the free space of small/: the least
    // seen tells the most the run ever took of it.
    CliResult runWatched(std::uint64_t& leastFree) const {
        std::atomic<bool> done{false};
        std::uint64_t least = freeBytes(small);
        std::thread watch([&] {
            while (!done) {
                least = std::min(least, freeBytes(small));
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        // Stopped after the work, with the engine's pools in use: no leak report of a sanitizer
        // build.
        const CliResult r =
            runCaptured("cd '" + workDir + "' && ASAN_OPTIONS=detect_leaks=0 '" + VARNEL_BINARY +
                            "' --nologo -d 1 --output-patterns 1 small/d.phase",
                        workDir + "/../out", workDir + "/../err");
        done = true;
        watch.join();
        leastFree = std::min(least, freeBytes(small));
        return r;
    }

    std::string small;
    bool mounted = false, tableBound = false;
};

// The kept file that the line names, or empty.
std::string keptName(const std::string& line, const std::string& directory) {
    const std::string start =
        "ERROR: File small/d.phase.reconstructed is left as it was: the "
        "new file is kept as " +
        canonical(directory) + "/d.phase.reconstructed.tmp-";
    if (line.compare(0, start.size(), start) != 0 || line.size() != start.size() + 7 ||
        line.back() != '!')
        return "";
    return "d.phase.reconstructed.tmp-" + line.substr(start.size(), 6);
}

const std::uint64_t EarlierTablePages = 3;

struct RefusedTable {
    const char* what;
    const char* bench; // a real case in 60 MB, or null for the example in one page too few
    const char* table; // the size as the line gives it; null: in bytes, as written on disk
    bool inPlace;      // over an earlier table that is a mount point: its pages count as room
};

TEST_F(TableRoomTest, TableThatCannotFitIsNotStarted) {
    const RefusedTable cases[] = {
        {"the example", nullptr, nullptr, false},
        {"the example in place", nullptr, nullptr, true},
        {"chr22 169 x 638", "c22_n169_m638_all_full", "851.1 MB", false},
        {"chr20 100 x 1000", "c20_n100_m1000_common_full", "1.1 GB", false},
    };
    for (const RefusedTable& c : cases) {
        const std::string file = c.bench ? benchCase(c.bench) : "";
        if (c.bench && file.empty()) {
            std::printf("skipped %s: the bench case is not there\n", c.what);
            continue;
        }
        const std::string data = c.bench ? readWholeFile(file) : exampleFile("example.phase");
        std::string result, table;
        solveOnDisk(data, !c.bench, result, table);
        // The data, the earlier result, the new one and the table but one page.
        const std::uint64_t room =
            c.bench ? 60 << 20 : (pages(data) + 1 + pages(result) + pages(table) - 1) * Page;
        if (!mountSmall(room)) GTEST_SKIP() << "no tmpfs can be mounted here";
        writeFiles({{"small/d.phase", data}, {"small/d.phase.reconstructed", "earlier\n"}});
        const std::string earlierTable(EarlierTablePages * Page, 'e');
        if (c.inPlace) {
            writeFile("small/d.phase.patterns", earlierTable);
            ASSERT_TRUE(bindTable()) << c.what;
        }

        std::uint64_t leastFree = 0;
        const CliResult r = runWatched(leastFree);
        const std::uint64_t freeAfter = freeBytes(small);
        // Not one byte of the table was written.
        EXPECT_GE(leastFree, freeAfter) << c.what;
        EXPECT_EQ(r.exitCode, 1) << c.what;
        const Names lines = splitLines(r.err);
        ASSERT_EQ(lines.size(), 2u) << c.what << "\n" << r.err;
        const std::uint64_t roomLeft = freeAfter + (c.inPlace ? EarlierTablePages * Page : 0);
        char megabytes[32];
        std::snprintf(megabytes, sizeof megabytes, "%.1f MB", roomLeft / 1e6);
        const std::string sizes =
            c.table ? std::string(c.table) + " and its file system has " + megabytes
                    : std::to_string(table.size()) + " bytes and its file system has " +
                          std::to_string(roomLeft) + " bytes";
        EXPECT_EQ(lines[0], "ERROR: Can not write file small/d.phase.patterns: the table takes " +
                                sizes + " free!")
            << c.what;
        const std::string kept = keptName(lines[1], small);
        ASSERT_NE(kept, "") << c.what << ": " << lines[1];
        Names files = {"d.phase", "d.phase.reconstructed", kept};
        if (c.inPlace) files.push_back("d.phase.patterns");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(namesIn(small), files) << c.what;
        EXPECT_EQ(readFile("small/d.phase.reconstructed"), "earlier\n") << c.what;
        if (c.inPlace) {
            EXPECT_TRUE(readFile("small/d.phase.patterns") == earlierTable) << c.what;
        }
        EXPECT_TRUE(readFile("small/" + kept) == result) << c.what << ": not the result";
        unmount();
    }
}

enum class TableGoes { Replacing, InPlace, ToDevice, ToDisk };

struct WrittenTable {
    const char* what;
    TableGoes goes;
    std::uint64_t pagesShort; // of the room the table takes in small/
};

// A table that fits, to the last page, is written; so is one that goes where there is room, or
// into a device, whatever the room of the file system that holds the device node.
TEST_F(TableRoomTest, TableThatFitsOrGoesElsewhereIsWritten) {
    const std::string data = exampleFile("example.phase");
    std::string result, table;
    solveOnDisk(data, true, result, table);
    const WrittenTable cases[] = {
        {"fitting exactly", TableGoes::Replacing, 0},
        {"in place, fitting in the pages of the earlier table", TableGoes::InPlace, 0},
        {"into a null device", TableGoes::ToDevice, 1},
        {"linked to a file on disk", TableGoes::ToDisk, 1},
    };
    const std::string tableName = small + "/d.phase.patterns";
    for (const WrittenTable& c : cases) {
        const std::uint64_t room =
            (pages(data) + 1 + pages(result) + pages(table) - c.pagesShort) * Page;
        if (!mountSmall(room)) GTEST_SKIP() << "no tmpfs can be mounted here";
        writeFiles({{"small/d.phase", data}, {"small/d.phase.reconstructed", "earlier\n"}});
        std::string written = "small/d.phase.patterns";
        switch (c.goes) {
        case TableGoes::Replacing:
            break;
        case TableGoes::InPlace:
            writeFile("small/d.phase.patterns", std::string(EarlierTablePages * Page, 'e'));
            ASSERT_TRUE(bindTable()) << c.what;
            break;
        case TableGoes::ToDevice:
            if (mknod(tableName.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                std::printf("skipped %s: no device node can be made here\n", c.what);
                continue;
            }
            written.clear();
            break;
        case TableGoes::ToDisk:
            ASSERT_EQ(symlink("../disk/linked.patterns", tableName.c_str()), 0);
            written = "disk/linked.patterns";
            break;
        }

        const CliResult r = run("--nologo -d 1 --output-patterns 1 small/d.phase");
        EXPECT_EQ(r.exitCode, 0) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_TRUE(readFile("small/d.phase.reconstructed") == result) << c.what;
        if (!written.empty()) {
            EXPECT_TRUE(readFile(written) == table) << c.what;
        }
        EXPECT_EQ(namesIn(small), (Names{"d.phase", "d.phase.patterns", "d.phase.reconstructed"}))
            << c.what;
        unmount();
    }
}

} // namespace
