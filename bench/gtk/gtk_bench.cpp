// Start-up, memory and bridge figures of the GTK back end under a private X server, beside a
// bare WebKitGTK window loading the same page (the floor no back end can go below); then the
// real application with its embedded page against a bare window showing the same built page
// with the tests' fake bridge, both timed to the sign-in gate.
//
//   velto_gtk_bench [runs] [bridge|memory]   prints medians; not a test, nothing is asserted
//                                            (bridge or memory: only those figures)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/json.hpp"
#include "tests/framework/gtk/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace {

double now_ms() {
    using namespace std::chrono;
    return static_cast<double>(
               duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
           1000.0;
}

// The engine settings velto's windows use on this display (software GL: without compositing), by
// name: the floor runs with them too, so that the ratios show the bridge's own cost and not the
// settings'.
constexpr const char* velto_choices = "all";

struct Child {
    pid_t pid = -1;
    int out = -1;
};

// merge_stderr: the page's console lines, which WebKit writes to standard error, come too.
Child start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            bool merge_stderr = false) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp, argv;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (merge_stderr)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.out = fds[0];
    return child;
}

// The next line of the child's output, or "" after `timeout_ms`.
std::string read_line(int fd, std::string& buffer, int timeout_ms) {
    const double deadline = now_ms() + timeout_ms;
    for (;;) {
        if (auto end = buffer.find('\n'); end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        const int left = static_cast<int>(deadline - now_ms());
        if (left <= 0)
            return "";
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            return "";
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return "";
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// The process and all its descendants (WebKit's web and network processes).
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
            const auto close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(text.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            children[parent].push_back(pid);
        }
        ::closedir(proc);
    }
    std::vector<pid_t> tree = {root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (pid_t c : children[tree[i]])
            tree.push_back(c);
    return tree;
}

// Resident memory summed over processes: "Rss" counts shared pages in each process, "Pss"
// shares them out, so the sum of Pss is what the tree costs the machine. Both move with whatever
// else maps the same libraries (another WebKit program on the machine lowers Pss);
// "Private_Dirty", the pages only the tree wrote, does not.
double memory_mib(const std::vector<pid_t>& pids, const char* field) {
    double kib = 0;
    const std::string key = std::string(field) + ":";
    for (pid_t pid : pids) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
            if (line.rfind(key, 0) == 0)
                kib += std::atof(line.c_str() + key.size());
        }
    }
    return kib / 1024.0;
}

// CPU time spent so far by the processes, user and system, in ms. Under load it moves far less
// than wall time, which waits for the scheduler.
double cpu_ms(const std::vector<pid_t>& pids) {
    static const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    double ticks = 0;
    for (pid_t pid : pids) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        // Fields 3 to 13, then utime and stime.
        for (int i = 3; i <= 13 && rest >> field; ++i) {
        }
        double user = 0, system = 0;
        rest >> user >> system;
        ticks += user + system;
    }
    return ticks * tick_ms;
}

void stop(Child& child) {
    const auto tree = process_tree(child.pid);
    for (pid_t pid : tree)
        ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.out);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Sample {
    double start_ms = 0;
    double rss_mib = 0;
    double pss_mib = 0;
    double dirty_mib = 0;
};

// One start: the time until the page's first script ran, then resident memory once idle.
bool measure(bool bare, Sample& sample) {
    velto::test::TempDir home;
    const std::string page = VELTO_BENCH_PAGE;
    std::vector<std::string> env = {"XDG_DATA_HOME=" + (home.path() / "data").string(),
                                    "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
                                    "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                    "NO_AT_BRIDGE=1"};
    const double started = now_ms();
    Child child = bare ? start({VELTO_BARE_WEBVIEW, "file://" + page + "/index.html",
                                (home.path() / "bare").string()},
                               env)
                       : start({VELTO_GTK_TEST_APP, "--page", page, "--timeout", "60"}, env);
    std::string buffer;
    double first = 0;
    for (;;) {
        const std::string line = read_line(child.out, buffer, 30000);
        if (line.empty())
            break;
        if (bare && line.rfind("first-script ", 0) == 0) {
            first = std::atof(line.c_str() + 13);
            break;
        }
        if (!bare) {
            auto parsed = velto::records::parse_json(line);
            if (parsed && parsed->is_object() && parsed->contains("first_script_ms")) {
                first = (*parsed)["first_script_ms"].get<double>();
                break;
            }
        }
    }
    if (first == 0) {
        stop(child);
        return false;
    }
    sample.start_ms = first - started;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto tree = process_tree(child.pid);
    sample.rss_mib = memory_mib(tree, "Rss");
    sample.pss_mib = memory_mib(tree, "Pss");
    stop(child);
    return true;
}

// The page logs this line with its own boot time when it shows the sign-in gate.
constexpr const char* gate_line = "Auth gate shown";
constexpr const char* boot_marker = "(";

struct PageSample {
    Sample sample;
    double boot_ms = 0;  // entry module start to the gate, as the page measured it
};

// The tests' fake bridge as a document-start script: the bare window answers the page's
// commands in the page itself, the floor for a bridge.
std::string write_fake_bridge(const std::filesystem::path& folder) {
    std::ifstream in(VELTO_FAKE_BRIDGE);
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at; (at = source.find("export function")) != std::string::npos;)
        source.erase(at, 7);
    source += "\ninstallFakeBridge(window, {});\n";
    const auto file = folder / "fake_bridge.js";
    std::ofstream(file) << source;
    return file.string();
}

// One start of the real application (or the bare window with the engine choices named, "" for
// WebKit's defaults) until the sign-in gate is shown; `compositing` is the application's
// VELTO_COMPOSITING.
bool measure_page(const std::optional<std::string>& choices, const char* compositing,
                  PageSample& out) {
    const bool bare = choices.has_value();
    velto::test::TempDir home;
    std::vector<std::string> env = {
        "XDG_DATA_HOME=" + (home.path() / "data").string(),
        "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
        "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
        "VELTO_INSTANCE_DIR=" + (home.path() / "instance").string(),
        "VELTO_TEST_AUTOMATION=1",  // the page's console lines are written out
        "NO_AT_BRIDGE=1"};
    if (compositing)
        env.push_back(std::string("VELTO_COMPOSITING=") + compositing);
    const std::string script = bare ? write_fake_bridge(home.path()) : "";
    const double started = now_ms();
    Child child =
        bare ? start({VELTO_BARE_WEBVIEW, "app://localhost/index.html",
                      (home.path() / "bare").string(), "--serve", VELTO_APP_PAGE, "--script",
                      script, "--choices", choices->empty() ? "none" : *choices},
                     env, true)
             : start({VELTO_APP}, env, true);
    std::string buffer;
    double shown = 0;
    for (;;) {
        const std::string line = read_line(child.out, buffer, 30000);
        if (line.empty())
            break;
        const auto at = line.find(gate_line);
        if (at == std::string::npos)
            continue;
        shown = now_ms();
        const auto paren = line.find(boot_marker, at);
        if (paren != std::string::npos)
            out.boot_ms = std::atof(line.c_str() + paren + 1);
        break;
    }
    if (shown == 0) {
        stop(child);
        return false;
    }
    out.sample.start_ms = shown - started;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto tree = process_tree(child.pid);
    out.sample.rss_mib = memory_mib(tree, "Rss");
    out.sample.pss_mib = memory_mib(tree, "Pss");
    out.sample.dirty_mib = memory_mib(tree, "Private_Dirty");
    stop(child);
    return true;
}

struct PageSetup {
    const char* name;
    std::optional<std::string> choices;  // the bare window's; nothing for velto
    const char* compositing = nullptr;   // velto's VELTO_COMPOSITING
};

void real_page_figures(int runs) {
    // The bare window with WebKit's defaults, each engine choice alone, velto's choices in both
    // modes, and velto in both modes (this display has software GL only: velto's own choice is
    // not to composite, so each mode is forced).
    const std::vector<PageSetup> setups = {
        {"bare WebKit, defaults", ""},
        {"  + document-viewer cache model", "document-viewer"},
        {"  + no back-forward page cache", "no-page-cache"},
        {"  + memory-pressure limits", "memory-pressure"},
        {"  + unused features off", "features-off"},
        {"  + drawn by the CPU", "cpu-rendering"},
        {"  + no DMA-BUF renderer", "no-dmabuf"},
        {"  + painted by the CPU, GL composited", "cpu-painting"},
        {"bare WebKit, velto's choices", velto_choices},
        {"  the same, composited", "composited"},
        {"  composited, painted by the GPU",
         "document-viewer,no-page-cache,memory-pressure,features-off"},
        {"velto, without compositing", std::nullopt, "never"},
        {"velto, composited", std::nullopt, "always"},
    };
    const std::size_t n = setups.size();
    std::vector<std::vector<double>> starts(n), rss(n), pss(n), dirty(n), boots(n);
    for (int i = 0; i < runs; ++i) {
        for (std::size_t s = 0; s < n; ++s) {
            PageSample sample;
            if (!measure_page(setups[s].choices, setups[s].compositing, sample)) {
                std::printf("run %d (%s): no sign-in gate within 30 s\n", i, setups[s].name);
                continue;
            }
            starts[s].push_back(sample.sample.start_ms);
            rss[s].push_back(sample.sample.rss_mib);
            pss[s].push_back(sample.sample.pss_mib);
            dirty[s].push_back(sample.sample.dirty_mib);
            boots[s].push_back(sample.boot_ms);
        }
    }
    std::printf(
        "\nThe real page: the embedded page in velto, and the same built page with the tests' fake "
        "bridge\n"
        "in a bare window, with WebKit's defaults and with each engine choice (ratios to the "
        "defaults)\n");
    std::printf("%-38s %16s %16s %16s %16s %12s\n", "", "start to gate", "idle Pss sum",
                "idle dirty sum", "idle Rss sum", "page boot");
    const double start0 = median(starts[0]), pss0 = median(pss[0]), rss0 = median(rss[0]);
    const double dirty0 = median(dirty[0]);
    auto ratio = [](double v, double base) { return base > 0 ? v / base : 0.0; };
    for (std::size_t s = 0; s < n; ++s) {
        const double st = median(starts[s]), ps = median(pss[s]), rs = median(rss[s]),
                     di = median(dirty[s]);
        std::printf(
            "%-38s %7.1f ms %5.2fx %7.1f MiB %4.2fx %7.1f MiB %4.2fx %7.1f MiB %4.2fx %9.1f ms\n",
            setups[s].name, st, ratio(st, start0), ps, ratio(ps, pss0), di, ratio(di, dirty0), rs,
            ratio(rs, rss0), median(boots[s]));
    }
    std::error_code ec;
    const auto assets = std::filesystem::file_size(VELTO_APP_ASSETS_LIB, ec);
    std::printf("embedded page: asset library %.2f MiB (%s)\n",
                ec ? 0.0 : static_cast<double>(assets) / (1024.0 * 1024.0), VELTO_APP_PAGE);
}

struct BridgeRun {
    velto::records::json report;
    double before_large_mib = 0;  // Pss of the tree when the large calls begin
    double peak_large_mib = 0;    // its highest value until the events begin
    double large_cpu_ms = 0;      // CPU time of the tree from the large calls' start to the events
    double app_before_mib = 0;    // the same two of the application's own process
    double app_peak_mib = 0;
};

// The bridge figures of one side: the test application's bridge, or (floor) the bare window's
// plain fetch POSTs to a scheme that answers at once. The tree's Pss is sampled meanwhile.
BridgeRun bridge_figures(bool floor) {
    velto::test::TempDir home;
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + (home.path() / "data").string(),
                                          "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
                                          "NO_AT_BRIDGE=1"};
    Child child =
        floor ? start({VELTO_BARE_WEBVIEW, "app://localhost/index.html?mode=invoke&floor=yes",
                       (home.path() / "bare").string(), "--serve", VELTO_BENCH_PAGE, "--floor",
                       "yes", "--choices", velto_choices},
                      env)
              : start({VELTO_GTK_TEST_APP, "--page", VELTO_BENCH_PAGE, "--url",
                       "index.html?mode=invoke", "--timeout", "120"},
                      env);
    BridgeRun run;
    std::string buffer;
    bool sampling = false;
    const double deadline = now_ms() + 120000;
    for (;;) {
        const std::string line = read_line(child.out, buffer, sampling ? 20 : 120000);
        if (sampling) {
            run.peak_large_mib =
                std::max(run.peak_large_mib, memory_mib(process_tree(child.pid), "Pss"));
            run.app_peak_mib = std::max(run.app_peak_mib, memory_mib({child.pid}, "Pss"));
            if (line.empty() && now_ms() < deadline && ::kill(child.pid, 0) == 0)
                continue;
        }
        if (line.empty())
            break;
        auto parsed = velto::records::parse_json(line);
        if (!parsed || !parsed->is_object())
            continue;
        if (parsed->value("phase", "") == "large") {
            const auto tree = process_tree(child.pid);
            run.before_large_mib = memory_mib(tree, "Pss");
            run.app_before_mib = memory_mib({child.pid}, "Pss");
            run.app_peak_mib = run.app_before_mib;
            run.large_cpu_ms = -cpu_ms(tree);
            sampling = true;
        }
        if (parsed->value("phase", "") == "events") {
            sampling = false;
            run.large_cpu_ms += cpu_ms(process_tree(child.pid));
        }
        if (parsed->contains("invoke_median_ms")) {
            run.report = *parsed;
            break;
        }
    }
    stop(child);
    return run;
}

// Each side `runs` times, alternately, so that a change in the machine's load meets both;
// every figure is the median of its runs.
void bridge_rows(int runs) {
    std::vector<BridgeRun> apps, floors;
    for (int i = 0; i < runs; ++i) {
        for (int side = 0; side < 2; ++side) {
            BridgeRun run = bridge_figures(side == 1);
            if (!run.report.is_object()) {
                std::printf("bridge run %d (%s): no report within the time-out\n", i,
                            side ? "floor" : "velto");
                continue;
            }
            (side ? floors : apps).push_back(std::move(run));
        }
    }
    if (apps.empty() || floors.empty()) {
        std::printf("bridge measurement: no report from %s\n",
                    apps.empty() ? "velto" : "the floor");
        return;
    }
    auto field = [](const std::vector<BridgeRun>& side, auto get) {
        std::vector<double> values;
        for (const auto& run : side)
            values.push_back(get(run));
        return median(values);
    };
    auto all_true = [](const std::vector<BridgeRun>& side, const char* name) {
        for (const auto& run : side)
            if (!run.report.value(name, false))
                return false;
        return true;
    };
    std::printf(
        "\nThe bridge: velto's bridge against the floor (a bare page's fetch POST to a scheme "
        "answering at once,\n"
        "with velto's engine settings), medians of %zu and %zu runs\n",
        apps.size(), floors.size());
    std::printf("%-40s %12s %12s %7s %s\n", "", "velto", "floor", "ratio", "");
    auto row = [&](const char* name, const char* key, const char* ok_field) {
        const double a = field(apps, [&](const BridgeRun& r) { return r.report.value(key, 0.0); });
        const double f =
            field(floors, [&](const BridgeRun& r) { return r.report.value(key, 0.0); });
        const bool ok = !ok_field || (all_true(apps, ok_field) && all_true(floors, ok_field));
        std::printf("%-40s %9.3f ms %9.3f ms %7.2f %s\n", name, a, f, f > 0 ? a / f : 0.0,
                    ok ? "" : "(answer WRONG)");
    };
    row("small invoke, median", "invoke_median_ms", nullptr);
    row("small invoke, p90", "invoke_p90_ms", nullptr);
    row("10 MiB text argument", "text_ms", "text_ok");
    row("10 MiB byte argument", "bytes_ms", "bytes_ok");
    row("10 MiB byte answer", "answer_ms", "answer_ok");
    row("10 MiB text answer", "text_answer_ms", "text_answer_ok");
    row("1,000 events, to the last listener", "events_ms", "events_in_order");
    const double app_cpu = field(apps, [](const BridgeRun& r) { return r.large_cpu_ms; });
    const double floor_cpu = field(floors, [](const BridgeRun& r) { return r.large_cpu_ms; });
    std::printf("%-40s %9.0f ms %9.0f ms %7.2f\n", "CPU time of the tree, the 10 MiB calls",
                app_cpu, floor_cpu, floor_cpu > 0 ? app_cpu / floor_cpu : 0.0);
    const double payload = 10.0;
    const double app_peak =
        field(apps, [](const BridgeRun& r) { return r.peak_large_mib - r.before_large_mib; });
    const double floor_peak =
        field(floors, [](const BridgeRun& r) { return r.peak_large_mib - r.before_large_mib; });
    std::printf("%-40s %8.1f MiB %8.1f MiB %7.2f (velto %.1fx the payload)\n",
                "Pss growth of the tree, 10 MiB calls", app_peak, floor_peak,
                floor_peak > 0 ? app_peak / floor_peak : 0.0, app_peak / payload);
    const double app_own =
        field(apps, [](const BridgeRun& r) { return r.app_peak_mib - r.app_before_mib; });
    const double floor_own =
        field(floors, [](const BridgeRun& r) { return r.app_peak_mib - r.app_before_mib; });
    std::printf("%-40s %8.1f MiB %8.1f MiB %7.2f (velto %.1fx the payload)\n",
                "Pss growth of the application process", app_own, floor_own,
                floor_own > 0 ? app_own / floor_own : 0.0, app_own / payload);
    std::printf("1,000 events all delivered in order: velto %s, floor %s\n",
                all_true(apps, "events_in_order") ? "yes" : "NO",
                all_true(floors, "events_in_order") ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string only = argc > 2 ? argv[2] : "";
    velto::test::Xvfb x;
#ifdef NDEBUG
    const char* build = "optimised build";
#else
    const char* build = "debug build";
#endif
    std::printf("GTK back end benchmark on Xvfb %s, %d runs each (medians), %s\n",
                x.display().c_str(), runs, build);

    if (only == "bridge") {
        bridge_rows(runs);
        return 0;
    }
    if (only == "memory") {
        real_page_figures(runs);
        return 0;
    }
    std::vector<double> starts[2], rss[2], pss[2];
    for (int i = 0; i < runs; ++i) {
        for (int bare = 0; bare < 2; ++bare) {
            Sample sample;
            if (!measure(bare == 1, sample)) {
                std::printf("run %d (%s): no first script within 30 s\n", i, bare ? "bare" : "app");
                continue;
            }
            starts[bare].push_back(sample.start_ms);
            rss[bare].push_back(sample.rss_mib);
            pss[bare].push_back(sample.pss_mib);
        }
    }
    const double app_start = median(starts[0]), bare_start = median(starts[1]);
    const double app_rss = median(rss[0]), bare_rss = median(rss[1]);
    std::printf("%-34s %12s %12s %8s\n", "", "application", "bare WebKit", "ratio");
    std::printf("%-34s %9.1f ms %9.1f ms %8.2f\n", "process start to first script", app_start,
                bare_start, bare_start > 0 ? app_start / bare_start : 0.0);
    std::printf("%-34s %8.1f MiB %8.1f MiB %8.2f\n", "idle resident memory, Rss sum", app_rss,
                bare_rss, bare_rss > 0 ? app_rss / bare_rss : 0.0);
    const double app_pss = median(pss[0]), bare_pss = median(pss[1]);
    std::printf("%-34s %8.1f MiB %8.1f MiB %8.2f\n", "idle resident memory, Pss sum", app_pss,
                bare_pss, bare_pss > 0 ? app_pss / bare_pss : 0.0);

    bridge_rows(std::max(1, runs / 2));
    real_page_figures(runs);
    return 0;
}
