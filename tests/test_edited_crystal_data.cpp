// The crystal data a user brings and edits between two calls of one job, through the
// command script on measured data (../shared/data/real): model files named in
// capitals, a damaged origin line in CRYSIN, two model files of the compound at once,
// changes that leave the crystal data as they were, a directory named like a model
// file. Each row says which crystal data the last call leaves in CRYSDA (cell a and
// space group) and the script's last line; in no row is a file of the user changed or
// lost. Only the job starter is in the directory of executables, so every call ends
// where QZMAIN would begin, or on the job starter's stop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "tests/real_data.hpp"

namespace {

namespace fs = std::filesystem;
using korx::testing::read_bytes;
using korx::testing::read_lines;
using korx::testing::write_bytes;
using Lines = std::vector<std::string>;

const fs::path SCRIPT = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

const std::string PASSED_THE_JOB_STARTER = "quoran: program QZMAIN not found (";
const std::string STOPPED_IN_THE_JOB_STARTER =
    "quoran: the job stopped on an error in QZSTART (program 1 of the job): ";


// Every occurrence of `from` in the file made `to`; the test fails when there is none.
void replace_in(const fs::path& file, const std::string& from, const std::string& to) {
    std::string bytes = read_bytes(file);
    std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from << " not in " << file;
    for (; at != std::string::npos; at = bytes.find(from, at + to.size())) bytes.replace(at, from.size(), to);
    write_bytes(file, bytes);
}

// Files the job makes itself; every other file of the directory is the user's.
bool made_by_the_job(const std::string& name) {
    static const std::set<std::string> shared = {"qzjob", "qzsyst", "qzlock", "qzhelp", "orbase", "output.txt"};
    static const std::set<std::string> own = {".lis1", ".lis2", ".qzlog", ".conda", ".crysda", ".crysin",
                                              ".binfo", ".binfft"};
    const fs::path path(name);
    return shared.count(name) == 1 || own.count(path.extension().string()) == 1 ||
           name.find(".crysin.bak") != std::string::npos;
}

using Snapshot = std::map<std::string, std::string>;  // file name -> bytes

Snapshot snapshot(const fs::path& dir, const std::function<bool(const std::string&)>& wanted) {
    Snapshot files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && wanted(name)) files[name] = read_bytes(entry.path());
    }
    return files;
}

// A job directory of the measured dataset's files under the compound's names, and a
// directory of executables that holds the job starter alone.
struct Job {
    korx::testing::TempDir dir;
    std::string ccode;
    Lines output;

    Job(const real_data::Dataset& set, const std::string& code,
        const std::vector<std::pair<std::string, std::string>>& files)
        : ccode(code) {
        fs::create_directory("bin");
        fs::create_symlink(BIN / "qzstart", "bin/qzstart");
        fs::create_directory("job");
        for (const auto& [name, extension] : files) {
            fs::copy_file(set.dir / (set.name + extension), job(name));
            fs::permissions(job(name), fs::perms::owner_write, fs::perm_options::add);
        }
    }
    fs::path job(const std::string& name) const { return dir.path() / "job" / name; }
    // A call that runs longer than `seconds` is ended (a program that waits for ever).
    void quoran(int seconds = 250) {
        const std::string command = "cd job && env QUORAN_BIN='" + (dir.path() / "bin").string() +
                                    "' timeout " + std::to_string(seconds) + " bash '" + SCRIPT.string() + "' " + ccode +
                                    " BLORM >../output.txt 2>&1 </dev/null";
        std::system(command.c_str());
        output = read_lines("output.txt");
    }
    std::string last_line() const { return output.empty() ? std::string() : output.back(); }
    std::string lower_code() const { return real_data::lower(ccode); }
};

// The cell a and the space group CRYSDA holds; nothing when there is no CRYSDA.
struct Crysda {
    double a = 0.0;
    std::string space_group;
};
std::optional<Crysda> crysda_of(const Job& job) {
    const fs::path file = job.job(job.lower_code() + ".crysda");
    if (!fs::exists(file)) return std::nullopt;
    Crysda data;
    for (const auto& line : read_lines(file)) {
        if (line.starts_with("CELL ")) std::istringstream(line.substr(4)) >> data.a;
        if (line.starts_with("SPGR ")) data.space_group = line.substr(10, line.find_last_not_of(' ') - 9);
    }
    return data;
}

// One row: the files of the first call (name in the job directory, the dataset file's
// extension), what the user does before the second call (no second call when empty),
// and what the last call leaves.
struct Row {
    std::string what;
    std::string dataset;
    std::string ccode;
    std::vector<std::pair<std::string, std::string>> files;
    std::function<void(const Job&)> before_first;  // may be empty
    std::function<void(const Job&)> edit;          // may be empty: one call only
    double cell_a;             // of CRYSDA after the last call; 0: no CRYSDA
    std::string space_group;   // of CRYSDA after the last call
    std::string last_line;     // the script's last line (PASSED_THE_JOB_STARTER: begins so)
    bool crysin_kept = false;  // CRYSIN and its backups are as they were before the last call
    Lines said = {};           // lines the last call shows on the terminal
    Lines not_said = {};       // beginnings of lines it never shows there
    int seconds = 250;         // the time a call may take (a program waiting for ever fails the row)
};

void check_row(const Row& row) {
    SCOPED_TRACE(row.what);
    const auto set = real_data::dataset(row.dataset);
    if (!set) GTEST_SKIP() << real_data::skip_message(row.dataset);
    Job job(*set, row.ccode, row.files);
    if (row.before_first) row.before_first(job);
    const std::string crysin_name = job.lower_code() + ".crysin";
    const auto crysin_and_backups = [&](const std::string& name) { return name.starts_with(crysin_name); };
    if (row.edit) {
        job.quoran();
        ASSERT_TRUE(fs::exists(job.job(crysin_name))) << ::testing::PrintToString(job.output);
        row.edit(job);
    }
    const Snapshot crysin = snapshot(job.dir.path() / "job", crysin_and_backups);  // as the user left them
    const Snapshot users = snapshot(job.dir.path() / "job", [](const std::string& n) { return !made_by_the_job(n); });
    job.quoran(row.seconds);

    if (row.last_line == PASSED_THE_JOB_STARTER) {
        EXPECT_EQ(job.last_line().rfind(PASSED_THE_JOB_STARTER, 0), 0u) << job.last_line();
    } else {
        EXPECT_EQ(job.last_line(), row.last_line);
    }
    const auto data = crysda_of(job);
    EXPECT_EQ(data.has_value(), row.cell_a != 0.0);
    if (data && row.cell_a != 0.0) {
        EXPECT_NEAR(data->a, row.cell_a, 1e-6);
        EXPECT_EQ(data->space_group, row.space_group);
    }
    EXPECT_EQ(snapshot(job.dir.path() / "job", [](const std::string& n) { return !made_by_the_job(n); }), users);
    for (const std::string& start : row.not_said) {
        EXPECT_TRUE(std::none_of(job.output.begin(), job.output.end(),
                                 [&](const std::string& line) { return line.starts_with(start); }))
            << start << ::testing::PrintToString(job.output);
    }
    for (const std::string& line : row.said) {
        EXPECT_TRUE(std::find(job.output.begin(), job.output.end(), line) != job.output.end())
            << line << ::testing::PrintToString(job.output);
    }
    if (row.crysin_kept) {
        EXPECT_EQ(snapshot(job.dir.path() / "job", crysin_and_backups), crysin);
    }
}

// The edits of the rows.
std::function<void(const Job&)> replace(std::string file, std::string from, std::string to) {
    return [=](const Job& job) { replace_in(job.job(file), from, to); };
}
std::function<void(const Job&)> then(std::function<void(const Job&)> first, std::function<void(const Job&)> second) {
    return [=](const Job& job) {
        first(job);
        second(job);
    };
}
std::function<void(const Job&)> rename(std::string from, std::string to) {
    return [=](const Job& job) { fs::rename(job.job(from), job.job(to)); };
}

const std::string CO110_CELL = "CELL 0.71073 7.9999";      // co110.res: P -1
const std::string CO110_CORRECTED = "CELL 0.71073 8.4999";
const std::string ZZULI2_CELL = "CELL 0.71073 6.8953";     // zzuli2.ins: P 21/n
const std::string ZZULI2_CORRECTED = "CELL 0.71073 7.0953";
const std::string SH2185_CELL = "CELL 1.54184 7.7192";     // sh2185.res and .cif: P 21 21 21
const std::string SH2185_CIF_A = "_cell_length_a                    7.71920(10)";
const std::string BOTH_CHANGED = "Both myco.res and myco.crysin changed since CRYSIN was made";

// p31c.res beside p31c.cif: the .cif gives the cell to its su (a = 12.507(4)), the .res
// to four decimals (12.5067), and the contents in another order of the element types.
const std::string P31C_CELL = "CELL  0.71073  12.5067";
const std::string P31C_ATOM = "P1    4    0.342245    0.295314    0.631261    11.00000    0.01034";
const std::vector<std::pair<std::string, std::string>> P31C = {
    {"myco.res", ".res"}, {"myco.cif", ".cif"}, {"myco.hkl", ".hkl"}};

const std::vector<std::pair<std::string, std::string>> CO110 = {{"myco.res", ".res"}, {"myco.hkl", ".hkl"}};
const std::vector<std::pair<std::string, std::string>> ZZULI2 = {{"zuli.ins", ".ins"}, {"zuli.hkl", ".hkl"}};

// The CRYSIN of the first call copied to `name` as a CRYSIN of the user's own (no
// origin REMARK), with `from` made `to` in it.
std::function<void(const Job&)> own_crysin_as(std::string name, std::string from, std::string to) {
    return [=](const Job& job) {
        Lines crysin = read_lines(job.job(job.lower_code() + ".crysin"));
        Lines own;
        for (const std::string& line : crysin) {
            if (!line.starts_with("REMARK Made by QZSTART")) own.push_back(line);
        }
        korx::testing::write_lines(job.job(name), own);
        if (from != to) replace_in(job.job(name), from, to);
    };
}

const std::string CO110_CRYSIN_CELL = "CELL         7.99990";

std::vector<Row> rows() {
    return {
        {"capitals from the start, the cell corrected", "co110", "MYCO", {{"MYCO.RES", ".res"}, {"MYCO.HKL", ".hkl"}},
         {}, replace("MYCO.RES", CO110_CELL, CO110_CORRECTED), 8.4999, "P -1", PASSED_THE_JOB_STARTER, false,
         {" myco.crysin is made again from MYCO.RES:"}},
        {"renamed to capitals", "co110", "MYCO", CO110, {}, rename("myco.res", "MYCO.RES"), 7.9999, "P -1",
         PASSED_THE_JOB_STARTER, true},
        {"renamed to capitals, the cell corrected", "co110", "MYCO", CO110, {},
         then(rename("myco.res", "MYCO.RES"), replace("MYCO.RES", CO110_CELL, CO110_CORRECTED)), 8.4999, "P -1",
         PASSED_THE_JOB_STARTER},
        {"REMARK cut short, the .res as it was", "co110", "MYCO", CO110, {},
         [](const Job& job) {
             Lines crysin = read_lines(job.job("myco.crysin"));
             crysin.at(1).erase(crysin.at(1).find(" sum "));
             korx::testing::write_lines(job.job("myco.crysin"), crysin);
         },
         7.9999, "P -1", PASSED_THE_JOB_STARTER, true},
        {"REMARK cut short, the .res cell corrected", "co110", "MYCO", CO110, {},
         [](const Job& job) {
             Lines crysin = read_lines(job.job("myco.crysin"));
             crysin.at(1).erase(crysin.at(1).find(" sum "));
             korx::testing::write_lines(job.job("myco.crysin"), crysin);
             replace_in(job.job("myco.res"), CO110_CELL, CO110_CORRECTED);
         },
         7.9999, "P -1", STOPPED_IN_THE_JOB_STARTER + BOTH_CHANGED, true},
        // The crystal data are read again, but not listed: the reader's warning stays away.
        {"the atoms rewritten in a .res whose Z the reader resets", "co110", "MYCO", CO110,
         replace("myco.res", "ZERR 2 0.0002", "ZERR 0.05 0.0002"),
         replace("myco.res", "CO    7    0.098916    0.205438", "CO    7    0.098921    0.205407"), 7.9999, "P -1",
         PASSED_THE_JOB_STARTER, true, {}, {" Warning, ZET from INS/RES reset to 1.0"}},
        {"words added after the REMARK's sum, the .res cell corrected", "co110", "MYCO", CO110, {},
         [](const Job& job) {
             Lines crysin = read_lines(job.job("myco.crysin"));
             crysin.at(1) += " kept by me";
             korx::testing::write_lines(job.job("myco.crysin"), crysin);
             replace_in(job.job("myco.res"), CO110_CELL, CO110_CORRECTED);
         },
         7.9999, "P -1", STOPPED_IN_THE_JOB_STARTER + BOTH_CHANGED, true},
        {"the .res cell a changed in its last digit, beyond its su (ZERR 0.0002)", "co110", "MYCO", CO110, {},
         replace("myco.res", CO110_CELL, "CELL 0.71073 7.9996"), 7.9996, "P -1", PASSED_THE_JOB_STARTER, false,
         {" myco.crysin is made again from myco.res:"}},
        {"the .res wavelength changed, Mo to Cu", "co110", "MYCO", CO110, {},
         replace("myco.res", CO110_CELL, "CELL 1.54184 7.9999"), 7.9999, "P -1", PASSED_THE_JOB_STARTER, false,
         {" myco.crysin is made again from myco.res:"}},
        {"one letter of the REMARK changed, the .res as it was", "co110", "MYCO", CO110, {},
         replace("myco.crysin", "REMARK Made by", "REMARK Mode by"), 7.9999, "P -1", PASSED_THE_JOB_STARTER, true},
        {"one letter of the REMARK changed, the .res cell corrected", "co110", "MYCO", CO110, {},
         then(replace("myco.crysin", "REMARK Made by", "REMARK Mode by"),
              replace("myco.res", CO110_CELL, CO110_CORRECTED)),
         7.9999, "P -1", STOPPED_IN_THE_JOB_STARTER + BOTH_CHANGED, true},
        {".res and .cif, the .res cell corrected", "sh2185", "SH",
         {{"sh.res", ".res"}, {"sh.cif", ".cif"}, {"sh.hkl", ".hkl"}}, {},
         replace("sh.res", SH2185_CELL, "CELL 1.54184 7.9192"), 7.7192, "P 21 21 21",
         STOPPED_IN_THE_JOB_STARTER + "Edit of sh.res not used: sh.cif gives the crystal data", true,
         {" The cell of sh.cif: 7.7192 11.0672 20.9366 90 90 90", " The cell of sh.res: 7.9192 11.0672 20.9366 90 90 90",
          " Remove or rename sh.cif to have the edit of sh.res used,"}},
        {".res and .cif, the .res wavelength changed", "sh2185", "SH",
         {{"sh.res", ".res"}, {"sh.cif", ".cif"}, {"sh.hkl", ".hkl"}}, {},
         replace("sh.res", SH2185_CELL, "CELL 0.71073 7.7192"), 7.7192, "P 21 21 21",
         STOPPED_IN_THE_JOB_STARTER + "Edit of sh.res not used: sh.cif gives the crystal data", true,
         {" The radiation of sh.cif: CU 1.54184", " The radiation of sh.res: MO 0.71073"}},
        {".res and .cif, the .cif cell corrected", "sh2185", "SH",
         {{"sh.res", ".res"}, {"sh.cif", ".cif"}, {"sh.hkl", ".hkl"}}, {},
         replace("sh.cif", SH2185_CIF_A, "_cell_length_a                    7.91920(10)"), 7.9192, "P 21 21 21",
         PASSED_THE_JOB_STARTER, false,
         {" sh.crysin is made again from sh.cif:", " Taken from sh.cif: cell, space group, contents, radiation.",
          " Not used: the cell of sh.res, 7.7192 11.0672 20.9366 90 90 90"}},
        {".res and .cif, the .res atoms and the .cif cell changed", "sh2185", "SH",
         {{"sh.res", ".res"}, {"sh.cif", ".cif"}, {"sh.hkl", ".hkl"}}, {},
         then(replace("sh.res", "C1    1    0.434562", "C1    1    0.434571"),
              replace("sh.cif", SH2185_CIF_A, "_cell_length_a                    7.91920(10)")),
         7.9192, "P 21 21 21", PASSED_THE_JOB_STARTER, false, {" sh.crysin is made again from sh.cif:"}},
        {".res and .ins, the .ins cell corrected", "zzuli2", "ZULI",
         {{"zuli.res", ".ins"}, {"zuli.ins", ".ins"}, {"zuli.hkl", ".hkl"}}, {},
         replace("zuli.ins", ZZULI2_CELL, ZZULI2_CORRECTED), 6.8953, "P 21/N",
         STOPPED_IN_THE_JOB_STARTER + "Edit of zuli.ins not used: zuli.res gives the crystal data", true,
         {" The cell of zuli.ins: 7.0953 16.4266 8.6791 90 108.814 90",
          " Remove or rename zuli.res to have the edit of zuli.ins used,"}},
        {"line ends only: CR LF made LF", "zzuli2", "ZULI", ZZULI2, {}, replace("zuli.ins", "\r\n", "\n"), 6.8953,
         "P 21/N", PASSED_THE_JOB_STARTER, true},
        {"the atoms rewritten, as by a refinement", "co110", "MYCO", CO110, {},
         then(replace("myco.res", "FVAR       0.43450", "FVAR       0.43512"),
              replace("myco.res", "CO    7    0.098916    0.205438", "CO    7    0.098921    0.205407")),
         7.9999, "P -1", PASSED_THE_JOB_STARTER, true},
        // The REMARK records the .res alone, as an older release wrote it beside an .ins:
        // the .ins is not said to have changed, but its cell, never used, stops the job.
        {".ins beside the .res, not recorded in the REMARK", "zzuli2", "ZULI",
         {{"zuli.res", ".ins"}, {"zuli.hkl", ".hkl"}}, {},
         [](const Job& job) {
             fs::copy_file(job.job("zuli.res"), job.job("zuli.ins"));
             replace_in(job.job("zuli.ins"), ZZULI2_CELL, ZZULI2_CORRECTED);
         },
         6.8953, "P 21/N", STOPPED_IN_THE_JOB_STARTER + "Crystal data of zuli.ins not used: zuli.res gives the crystal data",
         true,
         {" zuli.ins is not among the files zuli.crysin was made from,",
          " The cell of zuli.ins: 7.0953 16.4266 8.6791 90 108.814 90",
          " Remove or rename zuli.res to have the crystal data of zuli.ins used,"}},
        {"a comment added to an .ins whose cell the space group makes fit (alpha 90.02)", "zzuli2", "ZULI", ZZULI2,
         replace("zuli.ins", "CELL 0.71073 6.8953 16.4266 8.6791 90 ", "CELL 0.71073 6.8953 16.4266 8.6791 90.02 "),
         replace("zuli.ins", "\nSFAC", "\nREM checked again\nSFAC"), 6.8953, "P 21/N", PASSED_THE_JOB_STARTER, true},
        {".res beside .cif, the first call: the same contents in another order", "p31c", "MYCO", P31C, {}, {},
         12.507, "P 3 1 C", PASSED_THE_JOB_STARTER, false,
         {" Taken from myco.cif: cell, space group, contents, radiation."}, {" Not used:"}},
        {".res beside .cif, a comment added to the .res", "p31c", "MYCO", P31C, {},
         replace("myco.res", "\nZERR", "\nREM refined again\nZERR"), 12.507, "P 3 1 C", PASSED_THE_JOB_STARTER, true,
         {}, {" Not used:"}},
        {".res beside .cif, an atom's U changed in the .res", "p31c", "MYCO", P31C, {},
         replace("myco.res", P31C_ATOM, "P1    4    0.342245    0.295314    0.631261    11.00000    0.01139"), 12.507,
         "P 3 1 C", PASSED_THE_JOB_STARTER, true, {}, {" Not used:"}},
        {".res beside .cif, the .res turned to CR LF line ends", "p31c", "MYCO", P31C, {},
         replace("myco.res", "\n", "\r\n"), 12.507, "P 3 1 C", PASSED_THE_JOB_STARTER, true, {}, {" Not used:"}},
        {".res beside .cif, the .res cell a changed by 25 times the .cif's su", "p31c", "MYCO", P31C, {},
         replace("myco.res", P31C_CELL, "CELL  0.71073  12.6067"), 12.507, "P 3 1 C",
         STOPPED_IN_THE_JOB_STARTER + "Edit of myco.res not used: myco.cif gives the crystal data", true,
         {" The cell of myco.cif: 12.507 12.507 24.561 90 90 120",
          " The cell of myco.res: 12.6067 12.5067 24.5615 90 90 120"}},
        {"myco.res and MYCO.RES from the start", "co110", "MYCO",
         {{"myco.res", ".res"}, {"MYCO.RES", ".res"}, {"myco.hkl", ".hkl"}}, {}, {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "Two RES files: myco.res and MYCO.RES", false,
         {" myco.res and MYCO.RES are both there: two RES files."}},
        {"MYCO.RES with another cell put beside myco.res", "co110", "MYCO", CO110, {},
         [](const Job& job) {
             fs::copy_file(job.job("myco.res"), job.job("MYCO.RES"));
             replace_in(job.job("MYCO.RES"), CO110_CELL, CO110_CORRECTED);
         },
         7.9999, "P -1", STOPPED_IN_THE_JOB_STARTER + "Two RES files: myco.res and MYCO.RES", true},
        {"MYCO.RES a hard link to myco.res: one file under two names", "co110", "MYCO", CO110,
         [](const Job& job) { fs::create_hard_link(job.job("myco.res"), job.job("MYCO.RES")); }, {}, 7.9999, "P -1",
         PASSED_THE_JOB_STARTER},
        {".res beside .cif, neither giving an su: a = 12.51 in the .res, 12.507 in the .cif; c = 24.5615, 24.56",
         "p31c", "MYCO", P31C,
         [](const Job& job) {
             replace_in(job.job("myco.res"), "ZERR   2   0.0043   0.0043   0.0085", "ZERR   2   0   0   0");
             replace_in(job.job("myco.res"), "12.5067  12.5067", "12.51  12.51");
             replace_in(job.job("myco.cif"), "12.507(4)", "12.507");
             replace_in(job.job("myco.cif"), "24.561(9)", "24.56");
         },
         {}, 12.507, "P 3 1 C", PASSED_THE_JOB_STARTER, false,
         {" Taken from myco.cif: cell, space group, contents, radiation."}, {" Not used:"}},
        {"a link to no file named like the model file", "zzuli2", "ZULI", ZZULI2,
         [](const Job& job) { fs::create_symlink("gone.res", job.job("zuli.res")); }, {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "Model file zuli.res is a link to no file"},
        {"a directory named like the model file", "zzuli2", "ZULI", ZZULI2,
         [](const Job& job) { fs::create_directory(job.job("zuli.res")); }, {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "Model file zuli.res is a directory"},
        // CRYSDA is made from CRYSIN: it follows an edit of CRYSIN's cell within the su
        // (CELLSD 0.0002), and is kept for a cell that CRYSDA holds fitted to the space group.
        {"CRYSIN of the user's own, its cell a changed within its su", "co110", "MYCO", CO110, {},
         own_crysin_as("myco.crysin", CO110_CRYSIN_CELL, "CELL         7.99980"), 7.9998, "P -1",
         PASSED_THE_JOB_STARTER, true, {" Existing (old) CRYSDA file rejected"}, {" myco.crysin is made again"}},
        {"CRYSIN of the user's own, alpha and gamma 90.02, which P 21/n makes 90", "zzuli2", "ZULI", ZZULI2, {},
         own_crysin_as("zuli.crysin", "90.00000", "90.02000"), 6.8953, "P 21/N", PASSED_THE_JOB_STARTER, true, {},
         {" Existing (old) CRYSDA file rejected", " zuli.crysin is made again"}},
    };
}

TEST(EditedCrystalData, EachRowTakesTheDataItSaysAndLosesNoFile) {
    for (const Row& row : rows()) check_row(row);
}

// A record of CRYSIN (the line that begins with `key`, with its continuation lines)
// replaced by `line`.
std::function<void(const Job&)> crysin_record(std::string key, std::string line) {
    return [=](const Job& job) {
        const fs::path file = job.job(job.lower_code() + ".crysin");
        Lines out;
        bool continuation = false;
        bool found = false;
        for (const std::string& old : read_lines(file)) {
            if (continuation && old.starts_with(" ")) continue;
            continuation = old.starts_with(key + " ");
            if (!continuation) {
                out.push_back(old);
                continue;
            }
            out.push_back(line);
            found = true;
        }
        ASSERT_TRUE(found) << key << " not in " << file;
        korx::testing::write_lines(file, out);
    };
}

std::function<void(const Job&)> make_fifo(std::string name) {
    return [=](const Job& job) { ASSERT_EQ(::mkfifo(job.job(name).c_str(), 0644), 0) << name; };
}

// CRYSIN's origin line with a word changed, CRYSIN itself no file that can be read, and
// crystal data whose CRYSDA values do not fit CRYSDA's fields.
std::vector<Row> rows_of_unusable_crysin() {
    const std::string volume_stop = "CELL of myco.crysin: VOLUM 1000000.000 above 999999.999";
    return {
        {"the REMARK's QZSTART made QZSTRAT, the .res cell corrected", "co110", "MYCO", CO110, {},
         then(replace("myco.crysin", "REMARK Made by QZSTART", "REMARK Made by QZSTRAT"),
              replace("myco.res", CO110_CELL, CO110_CORRECTED)),
         7.9999, "P -1", STOPPED_IN_THE_JOB_STARTER + BOTH_CHANGED, true},
        {"the REMARK made 'Made by me from', the .res cell corrected", "co110", "MYCO", CO110, {},
         then(replace("myco.crysin", "REMARK Made by QZSTART from", "REMARK Made by me from"),
              replace("myco.res", CO110_CELL, CO110_CORRECTED)),
         7.9999, "P -1", STOPPED_IN_THE_JOB_STARTER + BOTH_CHANGED, true},
        {"the REMARK's QZSTART made QZSTRAT, the .res as it was", "co110", "MYCO", CO110, {},
         replace("myco.crysin", "REMARK Made by QZSTART", "REMARK Made by QZSTRAT"), 7.9999, "P -1",
         PASSED_THE_JOB_STARTER, true},
        {"CRYSIN a fifo", "co110", "MYCO", CO110, make_fifo("myco.crysin"), {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "Crystal-data file myco.crysin is a fifo", false, {}, {}, 60},
        {"CRYSIN a fifo named in capitals", "co110", "MYCO", CO110, make_fifo("MYCO.CRYSIN"), {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "Crystal-data file MYCO.CRYSIN is a fifo", false, {}, {}, 60},
        {"CRYSIN a directory", "co110", "MYCO", CO110,
         [](const Job& job) { fs::create_directory(job.job("myco.crysin")); }, {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "Crystal-data file myco.crysin is a directory", false, {}, {}, 60},
        // 100 A cubed is 10**6 A**3: VOLUM (F10.3) holds at most 999999.999.
        {"a 100 A cubic cell typed into CRYSIN", "co110", "MYCO", CO110, {},
         crysin_record("CELL", "CELL       100.00000 100.00000 100.00000  90.00000  90.00000  90.00000"), 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + volume_stop, true,
         {" The CELL of myco.crysin: 100 100 100 90 90 90"}},
        // 100000 carbon atoms of 12.011 each: a molecular weight of 1201100, beyond MOLW's F10.3.
        {"a formula of weight 1.2 10**6 in CRYSIN", "co110", "MYCO", CO110, {},
         crysin_record("FORMUL", "FORMUL    C  100000.00"), 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "FORMUL and Z of myco.crysin: MOLW 1201100.000 above 999999.999", true},
        // CRYSIN would be made again from the .res, but the stop comes first: nothing says so.
        {"the .res cell made 100 A cubic", "co110", "MYCO", CO110, {},
         replace("myco.res", "CELL 0.71073 7.9999 9.3718 14.7362 82.625 81.527 81.726",
                 "CELL 0.71073 100 100 100 90 90 90"),
         0.0, "", STOPPED_IN_THE_JOB_STARTER + "CELL of myco.res: VOLUM 1000000.000 above 999999.999", true, {},
         {" myco.crysin is made again"}},
        // The stop comes before the old CRYSDA is replaced; the error block shows the card.
        {"Z 0 in CRYSIN", "co110", "MYCO", CO110, {}, crysin_record("Z", "Z 0"), 7.9999, "P -1",
         STOPPED_IN_THE_JOB_STARTER +
             "This record in CRYSIN file is incorrect; INPUT DATA INCORRECT; LAST INPUT RECORD WAS: Z 0",
         true, {" Z 0 on myco.crysin: formula units per cell lie within 1 to 999", " ERROR ! Z 0"}},
    };
}

TEST(EditedCrystalData, CrysinThatCannotBeUsedStopsNamingIt) {
    for (const Row& row : rows_of_unusable_crysin()) check_row(row);
}

// CRYSIN's second line, the job starter's origin REMARK, made `line`.
std::function<void(const Job&)> crysin_remark(std::string line) {
    return [=](const Job& job) {
        const fs::path file = job.job(job.lower_code() + ".crysin");
        Lines crysin = read_lines(file);
        ASSERT_TRUE(crysin.size() > 1 && crysin[1].starts_with("REMARK Made by QZSTART from ")) << file;
        crysin[1] = line;
        korx::testing::write_lines(file, crysin);
    };
}


// A damaged origin REMARK against a REMARK of the user's own, and files under a name in
// two cases: the ones read stop the job naming both, the ones not read do not.
std::vector<Row> rows_of_names_and_remarks() {
    const std::string damaged = " The REMARK line of myco.crysin is not as QZSTART wrote it:";
    const std::vector<std::pair<std::string, std::string>> ntd = {{"myco.cif", ".cif"}, {"myco.hkl", ".hkl"}};
    return {
        {"the REMARK a word changed and its sums cut, the .res cell corrected", "co110", "MYCO", CO110, {},
         then(crysin_remark("REMARK Made by QZSTRAT from RES"), replace("myco.res", CO110_CELL, CO110_CORRECTED)),
         7.9999, "P -1", STOPPED_IN_THE_JOB_STARTER + BOTH_CHANGED, true, {damaged}},
        {"the REMARK cut within the maker's name, the .res cell corrected", "co110", "MYCO", CO110, {},
         then(crysin_remark("REMARK Made by Q"), replace("myco.res", CO110_CELL, CO110_CORRECTED)), 7.9999, "P -1",
         STOPPED_IN_THE_JOB_STARTER + BOTH_CHANGED, true, {damaged}},
        {"the REMARK cut within the maker's name, the .res as it was", "co110", "MYCO", CO110, {},
         crysin_remark("REMARK Made by Q"), 7.9999, "P -1", PASSED_THE_JOB_STARTER, true},
        {"a REMARK of the user's own in place of the origin line, the .res cell corrected", "co110", "MYCO", CO110, {},
         then(crysin_remark("REMARK Made by me from the 1999 paper, sum 12"),
              replace("myco.res", CO110_CELL, CO110_CORRECTED)),
         7.9999, "P -1", PASSED_THE_JOB_STARTER, true, {}, {" myco.crysin is made again", " The REMARK line"}},
        {"MYCO.CRYSIN of the user's own with another cell beside myco.crysin", "co110", "MYCO", CO110, {},
         own_crysin_as("MYCO.CRYSIN", CO110_CRYSIN_CELL, "CELL         8.49990"), 7.9999, "P -1",
         STOPPED_IN_THE_JOB_STARTER + "Two CRYSIN files: myco.crysin and MYCO.CRYSIN", true,
         {" myco.crysin and MYCO.CRYSIN are both there: two CRYSIN files."}},
        {"MYCO.CRYSIN a hard link to myco.crysin: one file under two names", "co110", "MYCO", CO110, {},
         [](const Job& job) { fs::create_hard_link(job.job("myco.crysin"), job.job("MYCO.CRYSIN")); }, 7.9999,
         "P -1", PASSED_THE_JOB_STARTER, true},
        {"CRYSIN of the user's own, MYCO.RES with another cell put beside myco.res", "co110", "MYCO", CO110, {},
         then(own_crysin_as("myco.crysin", "", ""),
              [](const Job& job) {
                  fs::copy_file(job.job("myco.res"), job.job("MYCO.RES"));
                  replace_in(job.job("MYCO.RES"), CO110_CELL, CO110_CORRECTED);
              }),
         7.9999, "P -1", PASSED_THE_JOB_STARTER, true, {}, {" Not used:"}},
        {"myco.cif and MYCO.CIF from the start", "ntd106c", "MYCO", {{"myco.cif", ".cif"}, {"MYCO.CIF", ".cif"},
         {"myco.hkl", ".hkl"}}, {}, {}, 0.0, "", STOPPED_IN_THE_JOB_STARTER + "Two CIF files: myco.cif and MYCO.CIF"},
        {"CRYSIN of the user's own, MYCO.CIF with another cell put beside myco.cif", "ntd106c", "MYCO", ntd, {},
         then(own_crysin_as("myco.crysin", "", ""),
              [](const Job& job) {
                  fs::copy_file(job.job("myco.cif"), job.job("MYCO.CIF"));
                  replace_in(job.job("MYCO.CIF"), "7.9492(7)", "8.9492(7)");
              }),
         7.9492, "P -1", PASSED_THE_JOB_STARTER, true},
    };
}

TEST(EditedCrystalData, NamesInTwoCasesAndTheOriginRemark) {
    for (const Row& row : rows_of_names_and_remarks()) check_row(row);
}

// The reflection file under a name in two cases: the merge (QZMAIN, after the job
// starter) stops naming both, before any file of the user changes.
TEST(EditedCrystalData, ReflectionFileInTwoCasesStopsTheMerge) {
    const auto set = real_data::dataset("p31c");
    if (!set) GTEST_SKIP() << real_data::skip_message("p31c");
    Job job(*set, "MYCO", {{"myco.res", ".res"}, {"myco.hkl", ".hkl"}, {"MYCO.HKL", ".hkl"}});
    fs::create_symlink(BIN / "qzmain", "bin/qzmain");
    replace_in(job.job("MYCO.HKL"), "\n", "\r\n");  // another file, not a link
    const Snapshot users = snapshot(job.dir.path() / "job", [](const std::string& n) { return !made_by_the_job(n); });
    job.quoran();
    EXPECT_EQ(job.last_line(),
              "quoran: the job stopped on an error in QZMAIN (program 2 of the job): Two HKL files: myco.hkl and MYCO.HKL")
        << ::testing::PrintToString(job.output);
    EXPECT_EQ(snapshot(job.dir.path() / "job", [](const std::string& n) { return !made_by_the_job(n); }), users);
}

// The same file put beside myco.hkl after the data were merged: the next call merges
// again and stops there, rather than keep the merged data of one of the two.
TEST(EditedCrystalData, ReflectionFileInTwoCasesAfterTheMergeStopsTheNextCall) {
    const auto set = real_data::dataset("p31c");
    if (!set) GTEST_SKIP() << real_data::skip_message("p31c");
    Job job(*set, "MYCO", {{"myco.res", ".res"}, {"myco.hkl", ".hkl"}});
    fs::create_symlink(BIN / "qzmain", "bin/qzmain");
    job.quoran();
    ASSERT_EQ(job.last_line().rfind("quoran: program VERO not found (", 0), 0u) << job.last_line();
    fs::copy_file(job.job("myco.hkl"), job.job("MYCO.HKL"));
    replace_in(job.job("MYCO.HKL"), "\n", "\r\n");  // another file, not a link
    job.quoran();
    EXPECT_EQ(job.last_line(),
              "quoran: the job stopped on an error in QZMAIN (program 2 of the job): Two HKL files: myco.hkl and MYCO.HKL")
        << ::testing::PrintToString(job.output);
}

// The job starter's CRYSIN renamed by the user to capitals (MYCO.CRYSIN), then the .res
// cell corrected: CRYSIN is made again under the name it has, its old text kept beside
// it, and no second CRYSIN in lower case appears; the next call finds nothing changed.
TEST(EditedCrystalData, CrysinInCapitalsIsMadeAgainUnderItsName) {
    const auto set = real_data::dataset("co110");
    if (!set) GTEST_SKIP() << real_data::skip_message("co110");
    Job job(*set, "MYCO", CO110);
    job.quoran();
    ASSERT_TRUE(fs::exists(job.job("myco.crysin"))) << ::testing::PrintToString(job.output);
    fs::rename(job.job("myco.crysin"), job.job("MYCO.CRYSIN"));
    const std::string old_crysin = read_bytes(job.job("MYCO.CRYSIN"));
    replace_in(job.job("myco.res"), CO110_CELL, CO110_CORRECTED);
    job.quoran();

    EXPECT_EQ(job.last_line().rfind(PASSED_THE_JOB_STARTER, 0), 0u) << ::testing::PrintToString(job.output);
    EXPECT_FALSE(fs::exists(job.job("myco.crysin")));
    const Lines crysin = read_lines(job.job("MYCO.CRYSIN"));
    EXPECT_TRUE(std::any_of(crysin.begin(), crysin.end(), [](const std::string& line) {
        return line.starts_with("CELL         8.49990");
    })) << ::testing::PrintToString(crysin);
    EXPECT_EQ(read_bytes(job.job("MYCO.CRYSIN.bak")), old_crysin);
    const auto data = crysda_of(job);
    ASSERT_TRUE(data.has_value());
    EXPECT_NEAR(data->a, 8.4999, 1e-6);
    EXPECT_TRUE(std::find(job.output.begin(), job.output.end(), " MYCO.CRYSIN is made again from myco.res:") !=
                job.output.end())
        << ::testing::PrintToString(job.output);

    const std::string remade = read_bytes(job.job("MYCO.CRYSIN"));
    job.quoran();
    EXPECT_EQ(job.last_line().rfind(PASSED_THE_JOB_STARTER, 0), 0u) << ::testing::PrintToString(job.output);
    EXPECT_EQ(read_bytes(job.job("MYCO.CRYSIN")), remade);
    EXPECT_FALSE(fs::exists(job.job("myco.crysin")));
    EXPECT_FALSE(fs::exists(job.job("MYCO.CRYSIN.bak2")));
}

// Edits that leave a file's crystal data as they were, also in a file whose data differed
// from those of the file that gives them from the first call on (the job then said which
// were not used, and went on); and changes of a model file that keep the values CRYSIN
// holds (the formula's types in another order, an edge moved within its su). Each is
// set against an edit that does change a value.
const std::vector<std::pair<std::string, std::string>> SH2185 = {
    {"sh.res", ".res"}, {"sh.cif", ".cif"}, {"sh.hkl", ".hkl"}};
const std::vector<std::pair<std::string, std::string>> NTD106C = {{"myco.cif", ".cif"}, {"myco.hkl", ".hkl"}};
const std::string SH2185_OTHER_CELL = "CELL 1.54184 7.9192";  // 2 A from the .cif's a = 7.71920(10)
const std::string CO110_INS_CELL = "CELL 0.71073 8.4999";

// co110 with an .ins beside the .res from the first call on, its cell another.
void ins_with_another_cell(const Job& job) {
    fs::copy_file(job.job("myco.res"), job.job("myco.ins"));
    replace_in(job.job("myco.ins"), CO110_CELL, CO110_INS_CELL);
}

// CRYSIN with no REMARK of the crystal data each file gave.
void crysin_without_data_record(const Job& job) {
    Lines crysin = read_lines(job.job("myco.crysin"));
    const auto before = crysin.size();
    std::erase_if(crysin, [](const std::string& line) { return line.starts_with("REMARK Crystal data of "); });
    ASSERT_EQ(crysin.size() + 1, before);
    korx::testing::write_lines(job.job("myco.crysin"), crysin);
}

std::vector<Row> rows_of_edits_that_change_no_value() {
    const std::string sh_res_not_used = "Edit of sh.res not used: sh.cif gives the crystal data";
    return {
        {".res cell other than the .cif's from the start, a comment added to the .res", "sh2185", "SH", SH2185,
         replace("sh.res", SH2185_CELL, SH2185_OTHER_CELL), replace("sh.res", "\nZERR", "\nREM refined again\nZERR"),
         7.7192, "P 21 21 21", PASSED_THE_JOB_STARTER, true, {}, {" sh.crysin is made again"}},
        {".res cell other than the .cif's from the start, an atom moved in the .res", "sh2185", "SH", SH2185,
         replace("sh.res", SH2185_CELL, SH2185_OTHER_CELL),
         replace("sh.res", "C1    1    0.434562", "C1    1    0.434571"), 7.7192, "P 21 21 21", PASSED_THE_JOB_STARTER,
         true, {}, {" sh.crysin is made again"}},
        {".res cell other than the .cif's from the start, the .res cell changed again", "sh2185", "SH", SH2185,
         replace("sh.res", SH2185_CELL, SH2185_OTHER_CELL),
         replace("sh.res", SH2185_OTHER_CELL, "CELL 1.54184 7.9392"), 7.7192, "P 21 21 21",
         STOPPED_IN_THE_JOB_STARTER + sh_res_not_used, true,
         {" The cell of sh.cif: 7.7192 11.0672 20.9366 90 90 90", " The cell of sh.res: 7.9392 11.0672 20.9366 90 90 90"}},
        {".res cell other than the .cif's from the start, its a moved beyond its su (ZERR 0.0001)", "sh2185", "SH",
         SH2185, replace("sh.res", SH2185_CELL, SH2185_OTHER_CELL),
         replace("sh.res", SH2185_OTHER_CELL, "CELL 1.54184 7.9194"), 7.7192, "P 21 21 21",
         STOPPED_IN_THE_JOB_STARTER + sh_res_not_used, true,
         {" The cell of sh.res: 7.9194 11.0672 20.9366 90 90 90"}},
        {".res cell other than the .cif's from the start, the su of its a changed", "sh2185", "SH", SH2185,
         replace("sh.res", SH2185_CELL, SH2185_OTHER_CELL),
         replace("sh.res", "ZERR 4 0.0001 0.0001", "ZERR 4 0.0003 0.0001"), 7.7192, "P 21 21 21",
         STOPPED_IN_THE_JOB_STARTER + sh_res_not_used, true, {" The cell of sh.res: 7.9192 11.0672 20.9366 90 90 90"}},
        {".res cell other than the .cif's from the start, its wavelength written shorter, still Cu", "sh2185", "SH",
         SH2185, replace("sh.res", SH2185_CELL, SH2185_OTHER_CELL),
         replace("sh.res", SH2185_OTHER_CELL, "CELL 1.5418 7.9192"), 7.7192, "P 21 21 21", PASSED_THE_JOB_STARTER,
         true, {}, {" sh.crysin is made again"}},
        {".res cell other than the .cif's from the start, the .res wavelength changed", "sh2185", "SH", SH2185,
         replace("sh.res", SH2185_CELL, SH2185_OTHER_CELL), replace("sh.res", SH2185_OTHER_CELL, "CELL 0.71073 7.9192"),
         7.7192, "P 21 21 21", STOPPED_IN_THE_JOB_STARTER + sh_res_not_used, true,
         {" The radiation of sh.res: MO 0.71073"}},
        {".ins beside the .res, its cell other from the start, a comment added to the .ins", "co110", "MYCO", CO110,
         ins_with_another_cell, replace("myco.ins", "\nZERR", "\nREM another try\nZERR"), 7.9999, "P -1",
         PASSED_THE_JOB_STARTER, true, {}, {" myco.crysin is made again"}},
        {".ins beside the .res, its cell other from the start, the .ins cell changed again", "co110", "MYCO", CO110,
         ins_with_another_cell, replace("myco.ins", CO110_INS_CELL, "CELL 0.71073 8.5999"), 7.9999, "P -1",
         STOPPED_IN_THE_JOB_STARTER + "Edit of myco.ins not used: myco.res gives the crystal data", true,
         {" The cell of myco.ins: 8.5999 9.3718 14.7362 82.625 81.527 81.726"}},
        // Still read and used as the job starter's: the REMARK of its sources holds.
        {"CRYSIN without the record of the files' crystal data, .res beside .cif agreeing, a comment added to the .res", "p31c", "MYCO", P31C,
         {},
         then(crysin_without_data_record, replace("myco.res", "\nZERR", "\nREM refined again\nZERR")), 12.507,
         "P 3 1 C", PASSED_THE_JOB_STARTER, true, {}, {" Not used:", " myco.crysin is made again"}},
        {"the origin REMARK deleted, the other left; the .res cell corrected", "co110", "MYCO", CO110, {},
         then(
             [](const Job& job) {
                 Lines crysin = read_lines(job.job("myco.crysin"));
                 ASSERT_TRUE(crysin.at(1).starts_with("REMARK Made by QZSTART from "));
                 crysin.erase(crysin.begin() + 1);
                 korx::testing::write_lines(job.job("myco.crysin"), crysin);
             },
             replace("myco.res", CO110_CELL, CO110_CORRECTED)),
         7.9999, "P -1", PASSED_THE_JOB_STARTER, true, {}, {" myco.crysin is made again"}},
        {"the .cif formula's types in another order", "sh2185", "SH", SH2185, {},
         replace("sh.cif", "'C22 H25 N O'", "'O N C22 H25'"), 7.7192, "P 21 21 21", PASSED_THE_JOB_STARTER, true, {},
         {" sh.crysin is made again", " Not used:"}},
        {"the .cif formula with one H more", "sh2185", "SH", SH2185, {},
         replace("sh.cif", "'C22 H25 N O'", "'C22 H26 N O'"), 7.7192, "P 21 21 21", PASSED_THE_JOB_STARTER, false,
         {" sh.crysin is made again from sh.cif:", " Not used: the contents of sh.res, C 88 H 100 N 4 O 4 (Z 4)"}},
        {"the .res cell a changed in its last digit, within its su (ZERR 0.0002)", "co110", "MYCO", CO110, {},
         replace("myco.res", CO110_CELL, "CELL 0.71073 7.9998"), 7.9999, "P -1", PASSED_THE_JOB_STARTER, true, {},
         {" myco.crysin is made again"}},
        {"a .cif edge moved within its su", "ntd106c", "MYCO", NTD106C, {}, replace("myco.cif", "7.9492(7)", "7.9497(7)"),
         7.9492, "P -1", PASSED_THE_JOB_STARTER, true, {}, {" myco.crysin is made again"}},
        {"a .cif edge moved beyond its su", "ntd106c", "MYCO", NTD106C, {}, replace("myco.cif", "7.9492(7)", "7.9502(7)"),
         7.9502, "P -1", PASSED_THE_JOB_STARTER, false, {" myco.crysin is made again from myco.cif:"}},
    };
}

TEST(EditedCrystalData, AnEditThatChangesNoValueNeverStopsNorRemakes) {
    for (const Row& row : rows_of_edits_that_change_no_value()) check_row(row);
}

// Crystal-data records with a field that does not read, a wavelength that is none, and
// values beyond their bounds or beyond what CRYSDA's fields hold: each stops before any
// CRYSDA is written, naming the file, the record and the value; a number in e-notation
// is a number.
std::function<void(const Job&)> write_file(std::string name, Lines lines) {
    return [=](const Job& job) { korx::testing::write_lines(job.job(name), lines); };
}

std::vector<Row> rows_of_records_that_do_not_read() {
    const std::string CO110_ZERR = "ZERR 2 0.0002 0.0003";
    const std::string CO110_UNIT = "UNIT 32 32";
    const std::vector<std::pair<std::string, std::string>> SH2185_AS_MYCO = {
        {"myco.res", ".res"}, {"myco.cif", ".cif"}, {"myco.hkl", ".hkl"}};
    return {
        {"letters O for zeros in a ZERR su", "co110", "MYCO", CO110, replace("myco.res", CO110_ZERR, "ZERR 2 0.0002 0.OOO3"),
         {}, 0.0, "", STOPPED_IN_THE_JOB_STARTER + "ZERR of myco.res: 0.OOO3 is no number"},
        {"a ZERR su left out", "co110", "MYCO", CO110, replace("myco.res", CO110_ZERR, "ZERR 2 0.0003"), {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "ZERR of myco.res: 6 fields, not 7"},
        {"ZERR Z 1e6", "co110", "MYCO", CO110, replace("myco.res", CO110_ZERR, "ZERR 1e6 0.0002 0.0003"), {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "ZERR of myco.res: Z 1000000 above 999"},
        {"ZERR Z 1000", "co110", "MYCO", CO110, replace("myco.res", CO110_ZERR, "ZERR 1000 0.0002 0.0003"), {}, 0.0,
         "", STOPPED_IN_THE_JOB_STARTER + "ZERR of myco.res: Z 1000 above 999"},
        {"UNIT 1e6 carbon atoms", "co110", "MYCO", CO110, replace("myco.res", CO110_UNIT, "UNIT 1e6 32"), {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "UNIT and ZERR of myco.res: C 1000000 per cell above 999999"},
        {"a word in UNIT", "co110", "MYCO", CO110, replace("myco.res", CO110_UNIT, "UNIT 32 3Z"), {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "UNIT of myco.res: 3Z is no number"},
        {"the CELL's a in e-notation", "co110", "MYCO", CO110, replace("myco.res", CO110_CELL, "CELL 0.71073 0.79999E1"),
         {}, 7.9999, "P -1", PASSED_THE_JOB_STARTER},
        {"a CELL wavelength 0", "co110", "MYCO", CO110, replace("myco.res", CO110_CELL, "CELL 0 7.9999"), {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "CELL of myco.res: wavelength 0 not above 0"},
        {"a CELL wavelength -1", "co110", "MYCO", CO110, replace("myco.res", CO110_CELL, "CELL -1 7.9999"), {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "CELL of myco.res: wavelength -1 not above 0"},
        {"a word for the CELL's a", "co110", "MYCO", CO110, replace("myco.res", CO110_CELL, "CELL 0.71073 7.999g"), {},
         0.0, "", STOPPED_IN_THE_JOB_STARTER + "CELL of myco.res: 7.999g is no number"},
        {"a .cif wavelength 0 beside the .res", "sh2185", "MYCO", SH2185_AS_MYCO,
         replace("myco.cif", "_diffrn_radiation_wavelength      1.54184", "_diffrn_radiation_wavelength      0"), {},
         0.0, "", STOPPED_IN_THE_JOB_STARTER + "_diffrn_radiation_wavelength of myco.cif: 0 not above 0"},
        {"a .cif a with letters O beside the .res", "sh2185", "MYCO", SH2185_AS_MYCO,
         replace("myco.cif", SH2185_CIF_A, "_cell_length_a                    7.7192O(10)"), {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "_cell_length_a of myco.cif: 7.7192O(10) is no number"},
        // The .cif gives a alone, the .res the rest: the stop names both for the cell.
        {"a .cif of a 8000 A edge alone beside the .res", "co110", "MYCO", CO110,
         write_file("myco.cif", {"data_myco", "_cell_length_a 8000.0(1)"}), {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "_cell_length_a of myco.cif with CELL of myco.res: VOLUM 1074903.909",
         false, {" The _cell_length_a of myco.cif with CELL of myco.res: 8000 9.3718 14.73"}},
        // a*2 of the 9999.99 A edge, about 1.3e-8, has 4 digits in SSMAT's F15.11: CRYSDA's
        // reader would refuse RRMAT x SSMAT; the stop names CRYSIN and no CRYSDA is left.
        {"a triclinic CRYSIN with an edge of 9999.99 A", "co110", "MYCO", CO110, {},
         crysin_record("CELL", "CELL      9999.99000   9.00000   9.00000  80.00000  80.00000  80.00000"), 0.0,
         "", STOPPED_IN_THE_JOB_STARTER + "CELL of myco.crysin: RRMAT x SSMAT has (1,1) = 0.99983, not 1", true},
        {"a word for CRYSIN's CELL a", "co110", "MYCO", CO110, {},
         crysin_record("CELL", "CELL      7.999g   9.37180  14.73620  82.62500  81.52700  81.72600"), 7.9999, "P -1",
         STOPPED_IN_THE_JOB_STARTER +
             "This record in CRYSIN file is incorrect; INPUT DATA INCORRECT; LAST INPUT RECORD WAS: CELL      7.999g   "
             "9.37180  14.73620  82.62500  81.52700  81.72600",
         true, {" CELL of myco.crysin: 7.999g is no number"}},
    };
}

TEST(EditedCrystalData, RecordsThatDoNotReadStopNamingFileRecordAndValue) {
    for (const Row& row : rows_of_records_that_do_not_read()) check_row(row);
}

// A CRYSIN of the user's own, written from the measured data before the first call, with
// its cell a set apart from the model file's so that CRYSDA shows which file gave it.
// When it gives all the crystal data the model file beside it is not read: a record of
// it that does not read stops nothing. When it lacks an item (WAVE) the model file is
// read, and the same record stops the job.
const Lines CO110_OWN_CRYSIN = {"CRYSIN MYCO",
                                "TITLE Co110 as I measured it",
                                "CELL 7.9990 9.3718 14.7362 82.625 81.527 81.726",
                                "CELLSD 0.0002 0.0003 0.0005 0.001 0.001 0.001",
                                "SPGR P -1",
                                "FORMUL C 16 H 16 N 4 O 4 F 6 S 2 CO 1",
                                "Z 2",
                                "WAVE MO",
                                "END"};
const Lines NTD106C_OWN_CRYSIN = {"CRYSIN MYCO",
                                  "CELL 7.9490 8.9757 11.3745 106.974 91.963 103.456",
                                  "CELLSD 0.0007 0.0008 0.0010 0.001 0.001 0.001",
                                  "SPGR P -1",
                                  "FORMUL C 18 H 19 N 1 O 4",
                                  "Z 2",
                                  "WAVE MO",
                                  "END"};

Lines without_record(Lines lines, const std::string& key) {
    std::erase_if(lines, [&](const std::string& line) { return line.starts_with(key + " "); });
    return lines;
}

// The CRYSIN with the unit orientation matrix before its END.
Lines with_orin(Lines lines) {
    lines.insert(lines.end() - 1, {"ORIN 1 0 0", "0 1 0", "0 0 1"});
    return lines;
}

std::vector<Row> rows_of_model_files_beside_a_crysin_of_the_users_own() {
    const auto damaged_zerr = replace("myco.res", "ZERR 2 0.0002 0.0003", "ZERR 2 0.0002 0.OOO3");
    const auto damaged_cif_a = replace("myco.cif", "7.9492(7)", "7.949O(7)");
    return {
        {"letters O for zeros in a ZERR su of the .res, beside CRYSIN", "co110", "MYCO", CO110,
         then(write_file("myco.crysin", CO110_OWN_CRYSIN), damaged_zerr), {}, 7.999, "P -1", PASSED_THE_JOB_STARTER,
         true, {}, {" ZERR of myco.res"}},
        {"a letter O in the .cif's cell a, beside CRYSIN", "ntd106c", "MYCO", NTD106C,
         then(write_file("myco.crysin", NTD106C_OWN_CRYSIN), damaged_cif_a), {}, 7.949, "P -1",
         PASSED_THE_JOB_STARTER, true, {}, {" The _cell_length_a of myco.cif"}},
        {"letters O for zeros in a ZERR su of the .res, beside CRYSIN without WAVE", "co110", "MYCO", CO110,
         then(write_file("myco.crysin", without_record(CO110_OWN_CRYSIN, "WAVE")), damaged_zerr), {}, 0.0, "",
         STOPPED_IN_THE_JOB_STARTER + "ZERR of myco.res: 0.OOO3 is no number", true},
        // An orientation matrix comes from CRYSIN alone: the model file is still not read.
        {"letters O for zeros in a ZERR su of the .res, beside CRYSIN with ORIN", "co110", "MYCO", CO110,
         then(write_file("myco.crysin", with_orin(CO110_OWN_CRYSIN)), damaged_zerr), {}, 7.999, "P -1",
         PASSED_THE_JOB_STARTER, true, {}, {" ZERR of myco.res"}},
    };
}

TEST(EditedCrystalData, ModelFilesBesideAUsersOwnCrysinAreNotRead) {
    for (const Row& row : rows_of_model_files_beside_a_crysin_of_the_users_own()) check_row(row);
}

// Beside such a CRYSIN the .res still gives the run title: its TITL comes before the
// TITLE of CRYSIN, and a record of crystal data that does not read stops nothing.
TEST(EditedCrystalData, ResTitleBesideAUsersOwnCrysin) {
    const auto set = real_data::dataset("co110");
    if (!set) GTEST_SKIP() << real_data::skip_message("co110");
    Job job(*set, "MYCO", CO110);
    write_file("myco.crysin", CO110_OWN_CRYSIN)(job);
    replace("myco.res", "ZERR 2 0.0002 0.0003", "ZERR 2 0.0002 0.OOO3")(job);
    job.quoran();
    ASSERT_TRUE(fs::exists(job.job("myco.crysda"))) << ::testing::PrintToString(job.output);
    Lines titles = read_lines(job.job("myco.crysda"));
    std::erase_if(titles, [](const std::string& line) { return !line.starts_with("TITLE "); });
    for (std::string& line : titles) line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_EQ(titles, Lines{"TITLE     Co110 in P-1 #2"});
}

}  // namespace
