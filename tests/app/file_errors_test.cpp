// A file that cannot be read or written says why: what the file is where it is of a kind Varnel
// does not read, the system's reason where it cannot be opened.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/app/cli_fixture.h"

namespace {

// A minimal VCF with its header lines and two sites, so the readers must recognise the format by
// content and not by the file name.
const std::string Vcf =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=20>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\n"
    "20\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n"
    "20\t200\t.\tC\tT\t.\t.\t.\tGT\t0/0\t0/1\n";
// A valid BENCH haplotype file and marker file, so that a BENCH case fails on its other argument
// only.
const std::string BenchRows = "ACGT   0 0 a\nACGT   1 0 a\nACGT   2 0 b\nCATA   3 0 b\n";
const std::string BenchMarkers = " 0   M1   0\n 1   M2   1000\n 2   M3   2000\n 3   M4   3000\n";

// Advice appended to the line that names the file's kind, as in "ERROR: data.vcf is a VCF file" +
// VcfAdvice.
const std::string VcfAdvice =
    ": convert it to PHASE with scripts/vcf-to-phase.sh (see \"From a VCF and back\" in the "
    "README)!\n";
const std::string BcfAdvice =
    ": convert it through bcftools view, as in bcftools view IN.bcf | "
    "scripts/vcf-to-phase.sh - OUT.phase!\n";

// One command line and the whole standard error expected from it; the cases with -d 0 expect the
// same stop with nothing printed.
struct Case {
    std::string args, error;
};

class FileErrorsTest : public CliTest {
protected:
    // Runs command in the working directory and fails the test if the shell reports nonzero.
    void shell(const std::string& command) const {
        ASSERT_EQ(std::system(("cd '" + workDir + "' && " + command).c_str()), 0) << command;
    }
};

TEST_F(FileErrorsTest, AFileOfAnotherKindIsNamed) {
    // The explicit length keeps the embedded zero bytes, at which a plain literal would end.
    writeFiles({{"data.vcf", Vcf},
                {"magic.bcf", std::string("BCF\2\2\0\0\0\0", 9)},
                {"small.phase", SmallPhase},
                {"h", BenchRows},
                {"m", BenchMarkers}});
    shell("gzip -c data.vcf > data.vcf.gz && gzip -c small.phase > small.phase.gz");
    const std::string invalid = "ERROR: Invalid file type!\n";
    const std::string vcf = "ERROR: data.vcf is a VCF file" + VcfAdvice;
    const std::string vcfGz = "ERROR: data.vcf.gz is a VCF file compressed with gzip" + VcfAdvice;
    const std::string bcf = "ERROR: magic.bcf is a BCF file" + BcfAdvice;
    // Each expected error is the reader's general line followed by the line that names the file's
    // kind.
    std::vector<Case> cases = {
        {"data.vcf", invalid + vcf},
        {"data.vcf.gz", invalid + vcfGz},
        {"magic.bcf", invalid + bcf},
        {"small.phase.gz", invalid + "ERROR: small.phase.gz is compressed with gzip: decompress "
                                     "it first (gzip -dc)!\n"},
        // Every reader, each of the BENCH files, and the target of a comparison.
        {"-f HPM data.vcf", "ERROR: Not a valid HPM file!\n" + vcf},
        {"-f HPM2 data.vcf.gz", "ERROR: Not a valid HPM file!\n" + vcfGz},
        {"-f BENCH2 data.vcf m", invalid + vcf},
        {"-f BENCH2 h data.vcf", invalid + vcf},
        {"-f BENCH3 h m magic.bcf", invalid + bcf},
        {"-e small.phase data.vcf.gz", invalid + vcfGz},
        {"-d 0 data.vcf", ""},
    };
    // A real BCF is compressed with bgzip; Debian's example ref.bcf.gz is compressed once more.
    if (std::system("bcftools --version > /dev/null 2>&1") == 0) {
        shell(
            "bcftools view -Ob -o data.bcf data.vcf && bcftools view -Oz -o data.vcf.bgz "
            "data.vcf && gzip -c data.bcf > data.bcf.gz");
        cases.push_back({"data.bcf", invalid + "ERROR: data.bcf is a BCF file" + BcfAdvice});
        cases.push_back(
            {"data.vcf.bgz",
             invalid + "ERROR: data.vcf.bgz is a VCF file compressed with bgzip" + VcfAdvice});
        cases.push_back(
            {"data.bcf.gz", invalid + "ERROR: data.bcf.gz is a BCF file compressed with gzip: "
                                      "decompress it and convert it through bcftools view, as in "
                                      "gzip -dc IN.bcf.gz | bcftools view - | "
                                      "scripts/vcf-to-phase.sh - OUT.phase!\n"});
    }
    // The arguments themselves label each failure.
    for (const Case& c : cases) expectStoppedBeforeTheWork(c.args, c.error, c.args);
}

TEST_F(FileErrorsTest, AMissingFileGivesTheSystemsReason) {
    // h exists, so the BENCH2 case fails only on its missing marker file.
    writeFiles({{"small.phase", SmallPhase}, {"h", BenchRows}});
    const std::string noFile = "ERROR: No such file or directory!\n";
    const std::vector<Case> cases = {
        {"missing.phase", "ERROR: Can not open file missing.phase!\n" + noFile},
        {"-f BENCH2 h missing.markers", "ERROR: Can not open file missing.markers!\n" + noFile},
        {"-e small.phase missing.phase", "ERROR: Can not open file missing.phase!\n" + noFile},
        {"-t HPM small.phase no/out.hpm", "ERROR: Can not open file no/out.hpm!\n" + noFile},
        {"no/small.phase", "ERROR: Can not open file no/small.phase!\n" + noFile},
        {"-d 0 missing.phase", ""},
    };
    for (const Case& c : cases) expectStoppedBeforeTheWork(c.args, c.error, c.args);
}

TEST_F(FileErrorsTest, AReadOnlyFileSystemIsNamed) {
    const std::string ro = workDir + "/ro";
    ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
    // Mounting needs privilege; without it the test is skipped instead of failing.
    if (::mount("varnel-ro", ro.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    // Unmounting on every exit, an ASSERT included, keeps TearDown's removal from meeting a
    // mounted file system.
    struct Unmounted {
        std::string point;
        ~Unmounted() { ::umount(point.c_str()); }
    } unmounted{ro};
    // The files are written while the tmpfs is still writable; only then is it remounted
    // read-only.
    writeFiles({{"ro/new.phase", SmallPhase},
                {"ro/old.phase", SmallPhase},
                {"ro/old.phase.reconstructed", "an earlier result\n"},
                {"small.phase", SmallPhase}});
    ASSERT_EQ(::mount("", ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    const std::string readOnly = "ERROR: Read-only file system!\n";
    const std::vector<Case> cases = {
        // A new file: the directory's probe is refused.
        {"ro/new.phase", "ERROR: Can not open file ro/new.phase.reconstructed!\n" + readOnly},
        {"-t HPM small.phase ro/out.hpm", "ERROR: Can not open file ro/out.hpm!\n" + readOnly},
        // A file that exists is not writable either.
        {"ro/old.phase", "ERROR: Can not open file ro/old.phase.reconstructed!\n" + readOnly},
        {"-d 0 ro/new.phase", ""},
    };
    for (const Case& c : cases) expectStoppedBeforeTheWork(c.args, c.error, c.args);
}

// Root writes whatever the permission bits say: it runs as nobody here.
TEST_F(FileErrorsTest, APermissionThatLacksIsNamed) {
    const bool root = ::geteuid() == 0;
    // Root ignores permission bits, so as root the binary runs as uid and gid 65534 through
    // setpriv, and the test is skipped when setpriv is not there.
    if (root && std::system("setpriv --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "root, and no setpriv to run as another user";
    ASSERT_EQ(::mkdir((workDir + "/locked").c_str(), 0755), 0);
    writeFiles({{"small.phase", SmallPhase},
                {"locked/s.phase", SmallPhase},
                {"locked/old.phase", SmallPhase},
                {"locked/old.phase.reconstructed", "an earlier result\n"},
                {"secret.phase", SmallPhase}});
    ::chmod((workDir + "/..").c_str(), 0711); // nobody reaches the working directory
    ::chmod(workDir.c_str(), 0755);
    ::chmod((workDir + "/locked/old.phase.reconstructed").c_str(), 0444);
    ::chmod((workDir + "/locked").c_str(), 0555);
    ::chmod((workDir + "/secret.phase").c_str(), 0);
    const std::string denied = "ERROR: Permission denied!\n";
    const std::vector<Case> cases = {
        {"secret.phase", "ERROR: Can not open file secret.phase!\n" + denied},
        {"locked/s.phase", "ERROR: Can not open file locked/s.phase.reconstructed!\n" + denied},
        {"-t HPM small.phase locked/out.hpm",
         "ERROR: Can not open file locked/out.hpm!\n" + denied},
        {"locked/old.phase", "ERROR: Can not open file locked/old.phase.reconstructed!\n" + denied},
    };
    const std::string user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    for (const Case& c : cases) {
        const Files before = snapshot();
        // The shell opens the redirections as the test's user before exec switches users, so the
        // binary writes its streams through inherited descriptors; they land in the root, outside
        // the snapshot.
        CliResult result = runCaptured("cd '" + workDir + "' && exec " + user + "'" +
                                           VARNEL_BINARY + "' --nologo " + c.args,
                                       workDir + "/../out", workDir + "/../err");
        EXPECT_EQ(result.exitCode, 1) << c.args;
        EXPECT_EQ(result.err, c.error) << c.args;
        EXPECT_EQ(snapshot(), before) << c.args;
    }
    ::chmod((workDir + "/locked").c_str(), 0755); // for the removal
}

} // namespace
