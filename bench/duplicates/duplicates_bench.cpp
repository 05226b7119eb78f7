// scan_duplicates on a corpus against the duplicate finders and the plain walk of Debian, measured
// in the same run, warm and cold cache.
//
//   duplicates_bench INVOKE CORPUS [SUMMARY_JSON] [ROUNDS] [COLD_ROUNDS]
//
// Every program, ours included, runs as a process of its own with its output sent to /dev/null;
// the figure is its wall time from start to exit, and its peak resident memory (from GNU time). Warm: each runs
// once unmeasured, then ROUNDS times in turn; medians are shown. Cold (root only): the page cache
// is dropped before each run; only ours, jdupes (the fastest peer) and the machine's limit run
// cold, COLD_ROUNDS times, since the others take minutes.
// The machine's limit is measured in this process: the walk with every file's size, then the
// SHA-256 of every non-empty file whose size another file shares, on all cores.
// The groups of one content scan are checked against the corpus summary's ground truth (groups
// of equal non-empty content, plus one group of the empty files).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/bench_support.hpp"
#include "core/parallel.hpp"
#include "platform/file_digest.hpp"
#include "platform/walk.hpp"

namespace {

using brisvane::bench::Clock;
using brisvane::bench::drop_caches;
using brisvane::bench::median;
using brisvane::bench::ms_since;
using brisvane::bench::spawn;

struct Run {
    double ms = 0;
    double rss_mib = 0;
    bool ok = false;
};

// Where /usr/bin/time leaves each run's peak memory. A child started straight from this process
// would report this process's own peak as well (the kernel counts the memory a child had before
// it started the program), so each program runs under GNU time, which is small.
std::string g_rss_file;

// Runs `args` with standard output to /dev/null (or to `out_path`), waits, measures.
Run run_program(const std::vector<std::string>& args, const std::string& out_path = {}) {
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", g_rss_file};
    timed.insert(timed.end(), args.begin(), args.end());
    const auto t = Clock::now();
    pid_t pid = -1;
    if (out_path.empty()) {
        pid = spawn(timed, true);
    } else {
        std::vector<std::string> sh = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > " + out_path};
        sh.insert(sh.end(), timed.begin(), timed.end());
        pid = spawn(sh, false);
    }
    if (pid < 0) return {};
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return {};
    const double ms = ms_since(t);
    double kib = 0;
    std::ifstream(g_rss_file) >> kib;
    return {ms, kib / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

bool on_path(const std::string& tool) {
    const pid_t pid = spawn({"/bin/sh", "-c", "command -v " + tool + " >/dev/null"}, true);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The machine's limit: walk with sizes, then hash every file of a shared non-empty size.
Run machine_limit(const std::string& corpus) {
    const auto t = Clock::now();
    std::vector<std::pair<std::string, std::uint64_t>> files;
    brisvane::platform::walk(corpus, {}, [&](const brisvane::platform::WalkEntry& e) {
        if (e.kind() == brisvane::platform::EntryKind::file) {
            const auto& st = e.stat();
            files.emplace_back(std::string(e.path()), st ? st->size : 0);
        }
        return brisvane::platform::WalkStep::proceed;
    });
    std::map<std::uint64_t, int> per_size;
    for (const auto& f : files) ++per_size[f.second];
    std::vector<const std::string*> shared;
    for (const auto& f : files) {
        if (f.second > 0 && per_size[f.second] > 1) shared.push_back(&f.first);
    }
    brisvane::core::run_in_parallel(shared.size(), 1, brisvane::core::core_count(), [&] {
        return [&, d = std::make_shared<brisvane::platform::FileDigester>()](std::size_t i) {
            (void)d->whole(shared[i]->c_str(), false);
        };
    });
    return {ms_since(t), 0, true};
}

struct Row {
    std::string what;
    std::vector<double> ms;
    std::vector<double> rss;
};

void print_table(const std::string& title, const std::vector<Row>& rows, const std::string& reference) {
    double ref = 0;
    for (const auto& r : rows) {
        if (r.what == reference) ref = median(r.ms);
    }
    std::printf("\n%s\n%-46s %10s %8s %9s\n", title.c_str(), "what", "ms", "ratio", "peak MiB");
    for (const auto& r : rows) {
        const double ms = median(r.ms);
        const double rss = median(r.rss);
        std::printf("%-46s %10.0f %8.2f %9s\n", r.what.c_str(), ms, ref > 0 ? ms / ref : 0,
                    rss > 0 ? std::to_string(static_cast<int>(rss + 0.5)).c_str() : "-");
    }
    std::printf("(ratio: against %s in the same run)\n", reference.c_str());
}

struct Program {
    std::string what;
    std::vector<std::string> args;
    bool cold = false;
};

// Runs the programs in turn: once unmeasured, then `rounds` times (cold: after dropping caches).
std::vector<Row> measure(const std::vector<Program>& programs, int rounds, bool cold, const std::string& corpus) {
    std::vector<Row> rows;
    for (const auto& p : programs) rows.push_back({p.what, {}, {}});
    for (int r = cold ? 0 : -1; r < rounds; ++r) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            if (cold && !programs[i].cold) continue;
            if (cold) drop_caches();
            const Run run = programs[i].args.empty() ? machine_limit(corpus) : run_program(programs[i].args);
            if (!run.ok) std::fprintf(stderr, "%s failed\n", programs[i].what.c_str());
            if (r >= 0) {
                rows[i].ms.push_back(run.ms);
                rows[i].rss.push_back(run.rss_mib);
            }
        }
    }
    if (cold) std::erase_if(rows, [](const Row& row) { return row.ms.empty(); });
    return rows;
}

std::string scan_args(const std::string& corpus, const std::string& mode) {
    return nlohmann::json{{"folders", {corpus}}, {"scanType", mode}}.dump();
}

// Compares one content scan's groups with the summary's ground truth.
void check_ground_truth(const std::string& invoke, const std::string& corpus, const std::string& summary_path,
                        const std::string& scratch) {
    const std::string out = scratch + "/content.json";
    if (!run_program({invoke, "scan_duplicates", scan_args(corpus, "content")}, out).ok) {
        std::printf("ground truth: the scan failed\n");
        return;
    }
    std::ifstream in(out);
    const auto scan = nlohmann::json::parse(in, nullptr, false);
    std::uint64_t groups = 0, files = 0, wasted = 0;
    for (const auto& g : scan["duplicateGroups"]) {
        ++groups;
        files += g["count"].get<std::uint64_t>();
    }
    wasted = scan["wastedSpace"].get<std::uint64_t>();
    std::printf("scan: %llu groups, %llu files in groups, %llu bytes wasted, %llu files listed\n",
                static_cast<unsigned long long>(groups), static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(wasted), static_cast<unsigned long long>(scan["totalFiles"].get<std::uint64_t>()));
    if (summary_path.empty()) return;
    std::ifstream sin(summary_path);
    const auto truth = nlohmann::json::parse(sin, nullptr, false);
    if (truth.is_discarded()) return;
    const std::uint64_t empty = truth["empty_files"];
    const std::uint64_t want_groups = truth["dup_content_groups_nonempty"].get<std::uint64_t>() + (empty >= 2 ? 1 : 0);
    const std::uint64_t want_files = truth["files_in_dup_groups"].get<std::uint64_t>() + (empty >= 2 ? empty : 0);
    const std::uint64_t want_wasted = truth["redundant_bytes"];
    const bool same = groups == want_groups && files == want_files && wasted == want_wasted;
    std::printf("ground truth: %llu groups, %llu files, %llu bytes wasted -> %s\n",
                static_cast<unsigned long long>(want_groups), static_cast<unsigned long long>(want_files),
                static_cast<unsigned long long>(want_wasted), same ? "SAME" : "MISMATCH");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: duplicates_bench INVOKE CORPUS [SUMMARY_JSON] [ROUNDS] [COLD_ROUNDS]\n");
        return 2;
    }
    const std::string invoke = argv[1];
    const std::string corpus = argv[2];
    const std::string summary = argc > 3 ? argv[3] : "";
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    const int cold_rounds = argc > 5 ? std::atoi(argv[5]) : 1;

    // Our tool runs with a scratch home; the peers that write result files write them there
    // (never to /dev/null: a peer that replaces its output file would replace the device).
    char templ[] = "/var/tmp/brisvane-dupbench-XXXXXX";
    if (::mkdtemp(templ) == nullptr) return 1;
    const std::string scratch = templ;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        ::setenv(name, scratch.c_str(), 1);
    }
    if (::chdir(scratch.c_str()) != 0) return 1;
    g_rss_file = scratch + "/peak-rss";

    check_ground_truth(invoke, corpus, summary, scratch);

    std::vector<Program> content = {
        {"scan_duplicates content", {invoke, "scan_duplicates", scan_args(corpus, "content")}, true},
        {"machine limit (walk + SHA-256 of shared sizes)", {}, true},
    };
    const std::vector<Program> peers = {
        {"jdupes -r", {"jdupes", "-r", "-q", corpus}, true},
        {"rdfind", {"rdfind", "-dryrun", "true", "-outputname", scratch + "/rdfind-results.txt", corpus}, false},
        {"rmlint --without-fiemap", {"rmlint", "-T", "df", "--hidden", "--without-fiemap", "-o", "json:" + scratch + "/rmlint.json", corpus}, false},
        {"fdupes -r", {"fdupes", "-r", "-q", corpus}, false},
    };
    for (const auto& p : peers) {
        if (on_path(p.args[0])) {
            content.push_back(p);
        } else {
            std::printf("%s is not installed: left out\n", p.args[0].c_str());
        }
    }
    const std::vector<Program> walks = {
        {"scan_duplicates name", {invoke, "scan_duplicates", scan_args(corpus, "name")}, true},
        {"scan_duplicates size", {invoke, "scan_duplicates", scan_args(corpus, "size")}, true},
        {"find -printf '%s\\n'", {"find", corpus, "-printf", "%s\n"}, true},
    };

    print_table("content mode, warm cache", measure(content, rounds, false, corpus), "jdupes -r");
    print_table("name and size modes, warm cache", measure(walks, rounds, false, corpus), "find -printf '%s\\n'");
    if (cold_rounds > 0 && ::geteuid() == 0) {
        print_table("content mode, cold cache", measure(content, cold_rounds, true, corpus), "jdupes -r");
        print_table("name and size modes, cold cache", measure(walks, cold_rounds, true, corpus), "find -printf '%s\\n'");
    }
    run_program({"rm", "-rf", "--", scratch});
    return 0;
}
