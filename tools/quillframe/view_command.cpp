// `quillframe view`: the viewer's site (built by scripts/build_viewer.sh) is
// served from memory by a small HTTP server on 127.0.0.1 beside the scene
// files, which go out at most --throttle bytes a second so that a local
// file arrives as slowly as a download. --export writes the same site to a
// folder: index.html, the module, and the scenes under scenes/ with
// scenes/index.json listing them (the page shows the first unless
// ?scene=NAME names another).
#include "view_command.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"
#include "exit_codes.h"

// POSIX leaves this declaration to the program; OpenBrowser passes it on so that the browser
// starts with the tool's own environment.
extern char** environ;

namespace quillframe {
namespace {

namespace fs = std::filesystem;

// The site's files, all flat in its folder.
constexpr const char* kSiteFiles[] = {"index.html", "viewer.js", "worker.js", "quillframe.js", "quillframe.wasm"};
constexpr const char* kScenesFolder = "scenes";
constexpr const char* kSceneList = "index.json";
constexpr int kDefaultPort = 8080;
// A throttled body goes out in pieces this many times a second.
constexpr int kThrottleSteps = 100;
// Serve stops reading once a request has reached this size. The test comes before each read of up
// to 2048 bytes, so a request can grow to 18431 bytes at most.
constexpr size_t kMaxRequestBytes = 16384;
constexpr int kListenBacklog = 16;

// An empty exportDir means serving; a non-empty one selects the export and also lets more than one
// source through ParseView.
struct ViewOptions {
    std::vector<std::string> sources;
    std::string exportDir;  // --export
    int32_t port = kDefaultPort;
    int32_t throttle = 0;   // bytes a second, 0 for none
    bool open = true;
};

// The folder of the built site: $QUILLFRAME_VIEWER_DIR, else the build's.
fs::path SiteDir() {
    if (const char* dir = std::getenv("QUILLFRAME_VIEWER_DIR")) return dir;
#ifdef QF_VIEWER_SITE_DIR
    return QF_VIEWER_SITE_DIR;
#else
    // Relative to the current folder, for builds that do not define the site's location.
    return "viewer-site";
#endif
}

// Leaves `bytes` untouched when the file cannot be opened. An empty file gives an empty string and
// still returns true.
bool ReadWhole(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return !in.bad();
}

// The scene names the page asks for: file names, made unique.
std::vector<std::string> SceneNames(const std::vector<std::string>& sources) {
    std::vector<std::string> names;
    for (const std::string& source : sources) {
        std::string name = fs::path(source).filename().string();
        std::string unique = name;
        for (int n = 2; std::find(names.begin(), names.end(), unique) != names.end(); ++n)
            unique = std::to_string(n) + "-" + name;
        names.push_back(unique);
    }
    return names;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string SceneListJson(const std::vector<std::string>& names) {
    std::string out = "[";
    // The separator goes before each name but the first, giving ["a", "b"], and an empty list
    // gives [].
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + JsonString(names[i]);
    return out + "]\n";
}

// Returns the code it is given so that a caller can report and leave in one statement.
int Fail(const std::string& text, int code = kExitFailed) {
    std::fprintf(stderr, "quillframe view: %s\n", text.c_str());
    return code;
}

// Parses the arguments after "view"; false with a problem text.
bool ParseView(const std::vector<std::string>& args, ViewOptions& o, std::string& problem) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps `i` onto the value, so the loop's own increment then moves past it. At the end of
        // the arguments it sets the problem and returns null.
        auto value = [&](const char* what) -> const std::string* {
            if (i + 1 >= args.size()) {
                problem = a + " needs " + what;
                return nullptr;
            }
            return &args[++i];
        };
        if (a == "--no-open") {
            o.open = false;
        } else if (a == "--export") {
            const std::string* v = value("a folder");
            if (!v) return false;
            o.exportDir = *v;
        } else if (a == "--port" || a == "--throttle") {
            const std::string* v = value("a number");
            if (!v) return false;
            int32_t n = 0;
            bool port = a == "--port";
            // Zero is accepted for both options: for --port the system then picks a free port, and
            // for --throttle it means no limit.
            if (!ParseInt32(*v, n) || n < 0 || (port && n > 65535)) {
                problem = "bad " + a + " '" + *v + "'";
                return false;
            }
            (port ? o.port : o.throttle) = n;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            problem = "unknown option '" + a + "'";
            return false;
        } else {
            o.sources.push_back(a);
        }
    }
    // Checked after the loop because --export may follow the sources. The result is read off
    // `problem`, so the caller must pass it in empty.
    if (o.sources.empty()) problem = "no SOURCE given";
    else if (o.exportDir.empty() && o.sources.size() > 1) problem = "view serves one SOURCE (--export takes several)";
    return problem.empty();
}

// Every source can be read; false with the first one's problem.
bool SourcesReadable(const std::vector<std::string>& sources, std::string& problem) {
    for (const std::string& source : sources) {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            problem = source + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The site's files in memory; false with a problem text.
bool LoadSite(std::map<std::string, std::string>& files, std::string& problem) {
    fs::path dir = SiteDir();
    // Stops at the first file that cannot be read. Loading the whole site up front means that an
    // unbuilt viewer is reported before a folder is created or a port opened.
    for (const char* name : kSiteFiles)
        if (!ReadWhole(dir / name, files[name])) {
            problem = "the viewer is not built (" + (dir / name).string() +
                      " missing): run scripts/build_viewer.sh, or set QUILLFRAME_VIEWER_DIR";
            return false;
        }
    return true;
}

// Writes the site, then the scenes, then their list, and stops at the first error, leaving what
// was already written in place. Trouble with the output folder gives kExitOutput, while a failed
// scene copy gives the general failure status.
int Export(const ViewOptions& o) {
    std::map<std::string, std::string> site;
    std::string problem;
    if (!LoadSite(site, problem)) return Fail(problem);
    std::vector<std::string> names = SceneNames(o.sources);
    std::error_code ec;
    fs::path dir = o.exportDir;
    // A folder that already exists is no error here, and creating the scenes folder creates its
    // parent as well.
    fs::create_directories(dir / kScenesFolder, ec);
    if (ec) return Fail(dir.string() + ": " + ec.message(), kExitOutput);
    for (const auto& [name, bytes] : site) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return Fail((dir / name).string() + ": cannot write", kExitOutput);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        // Overwriting lets a second export go to the same folder. Passing `ec` makes a failure
        // come back as a code instead of an exception.
        fs::copy_file(o.sources[i], dir / kScenesFolder / names[i], fs::copy_options::overwrite_existing, ec);
        if (ec) return Fail(o.sources[i] + ": " + ec.message());
    }
    // Comes after the copies, so a scene that cannot be copied returns before a list naming it is
    // written.
    std::ofstream list(dir / kScenesFolder / kSceneList, std::ios::binary);
    list << SceneListJson(names);
    if (!list) return Fail((dir / kScenesFolder / kSceneList).string() + ": cannot write", kExitOutput);
    std::printf("%s\n", (dir / "index.html").string().c_str());
    return kExitOk;
}

// What the server hands out: the site and the scene.
struct Served {
    std::map<std::string, std::string> files;  // request path -> bytes
    std::string scenePath;                     // request path of the scene
    std::string sceneFile;                     // read on each request
    int32_t throttle = 0;
};

const char* ContentType(const std::string& path) {
    auto ends = [&](const char* s) {
        size_t n = std::strlen(s);
        // The length test comes first because the subtraction would wrap around for a path shorter
        // than the suffix.
        return path.size() >= n && path.compare(path.size() - n, n, s) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript";
    // Browsers compile a module while it streams in only when it arrives with this type.
    if (ends(".wasm")) return "application/wasm";
    if (ends(".json")) return "application/json";
    return "application/octet-stream";
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the browser into an error return; otherwise SIGPIPE would end the whole
        // server.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A body at most `throttle` bytes a second (all at once for 0).
void SendBody(int fd, const std::string& body, int32_t throttle) {
    if (throttle <= 0) {
        SendAll(fd, body.data(), body.size());
        return;
    }
    // At 50000 bytes a second a step is 500 bytes. Below 100 the division gives 0, so the step is
    // raised to one byte, without which the loop would never advance.
    size_t step = std::max<size_t>(1, static_cast<size_t>(throttle) / kThrottleSteps);
    auto start = std::chrono::steady_clock::now();
    for (size_t sent = 0; sent < body.size();) {
        size_t n = std::min(step, body.size() - sent);
        if (!SendAll(fd, body.data() + sent, n)) return;
        sent += n;
        // Each deadline is counted from the start, not from the previous piece, so time spent
        // sending or waking late does not add up. At 50000 bytes a second the first 500 bytes are
        // followed by a wait until 10 ms after the start, the next 500 until 20 ms.
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(
                                                  1e6 * static_cast<double>(sent) / throttle)));
    }
}

// "no-store" makes a reload fetch the scene again, at the throttled speed. "Connection: close"
// matches Serve, which closes the socket after one answer. The headers go out unthrottled, and the
// body is skipped if they could not be sent.
void Respond(int fd, int status, const char* reason, const char* type, const std::string& body, int32_t throttle) {
    char head[256];
    std::snprintf(head, sizeof head,
                  "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
                  "Connection: close\r\n\r\n",
                  status, reason, type, body.size());
    if (SendAll(fd, head, std::strlen(head))) SendBody(fd, body, throttle);
}

// One request of one connection: GET of a known path, nothing else.
void Serve(int fd, const Served& served) {
    std::string request;
    char buffer[2048];
    // Reads until the blank line that ends the headers, since a request may arrive in several
    // pieces. A closed connection or an oversized request also ends the loop, and whatever arrived
    // is then parsed.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    // Only the request line is used. If nothing arrived, the method stays empty and the answer is
    // 405.
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    // The query is for the page's script, so "/index.html?scene=x" looks up "/index.html". The
    // path is only compared with known keys and never opened as a file name.
    std::string path = target.substr(0, target.find('?'));
    if (path == "/") path = "/index.html";
    if (method != "GET") {
        Respond(fd, 405, "Method Not Allowed", "text/plain", "GET only\n", 0);
    } else if (path == served.scenePath) {
        // Read afresh for each request, so a scene changed on disk shows up on reload. This is the
        // one answer that is throttled.
        std::string bytes;
        if (ReadWhole(served.sceneFile, bytes))
            Respond(fd, 200, "OK", ContentType(path), bytes, served.throttle);
        else
            Respond(fd, 404, "Not Found", "text/plain", "scene unreadable\n", 0);
    } else if (auto found = served.files.find(path); found != served.files.end()) {
        Respond(fd, 200, "OK", ContentType(path), found->second, 0);
    } else {
        Respond(fd, 404, "Not Found", "text/plain", "not found\n", 0);
    }
    ::close(fd);
}

// Opens the page in the default browser, without waiting for it.
void OpenBrowser(const std::string& url) {
    // The argument list must end in a null pointer. The cast below is needed because posix_spawnp
    // takes pointers to non-const characters.
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        std::fprintf(stderr, "quillframe view: cannot start a browser; open the address yourself\n");
}

int ServeSite(const ViewOptions& o) {
    Served served;
    std::string problem;
    std::map<std::string, std::string> site;
    if (!LoadSite(site, problem)) return Fail(problem);
    for (auto& [name, bytes] : site) served.files["/" + name] = std::move(bytes);
    std::string name = SceneNames(o.sources)[0];
    served.scenePath = std::string("/") + kScenesFolder + "/" + name;
    served.sceneFile = o.sources[0];
    served.throttle = o.throttle;
    served.files[std::string("/") + kScenesFolder + "/" + kSceneList] = SceneListJson({name});

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(o.port));
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, kListenBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::string why = std::strerror(errno);
        ::close(fd);
        return Fail("127.0.0.1:" + std::to_string(o.port) + ": " + why);
    }
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/index.html";
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    if (o.open) OpenBrowser(url);
    for (;;) {
        int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // One thread per connection: a throttled scene must not hold up the page's other files.
        std::thread([client, &served] { Serve(client, served); }).detach();
    }
    ::close(fd);
    return kExitFailed;
}

}  // namespace

int RunView(const std::vector<std::string>& args) {
    ViewOptions o;
    std::string problem;
    if (!ParseView(args, o, problem)) {
        std::fprintf(stderr, "quillframe view: %s\n%s\n", problem.c_str(), kViewUsage);
        return kExitUsage;
    }
    if (!SourcesReadable(o.sources, problem)) return Fail(problem);
    ::signal(SIGCHLD, SIG_IGN);  // browsers started here are not waited for
    return o.exportDir.empty() ? ServeSite(o) : Export(o);
}

}  // namespace quillframe
