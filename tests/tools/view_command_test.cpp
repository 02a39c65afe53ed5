// `quillframe view`: the server hands out the site and the scene on
// 127.0.0.1 only, throttled when asked; --export writes the same site; bad
// arguments and missing files end at once with one error line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/tool_runner.h"

extern char** environ;

namespace {

using vex::fixtures::ToolRun;

// A stand-in for the built site: each file holds its own name.
constexpr const char* kSiteFiles[] = {"index.html", "viewer.js", "worker.js", "quillframe.js", "quillframe.wasm"};
constexpr size_t kSceneBytes = 3000;
constexpr int32_t kThrottle = 6000;  // bytes a second: the scene takes half a second

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

// One GET over a fresh connection to 127.0.0.1:port.
Reply Get(int port, const std::string& target) {
    Reply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return reply;
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    size_t split = all.find("\r\n\r\n");
    if (split == std::string::npos) return reply;
    reply.head = all.substr(0, split);
    reply.body = all.substr(split + 4);
    reply.status = std::atoi(reply.head.substr(reply.head.find(' ') + 1).c_str());
    return reply;
}

// The machine's first IPv4 address that is not a loopback one, if any.
bool OtherAddress(in_addr& out) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        in_addr ip = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
        if ((ntohl(ip.s_addr) >> 24) == 127) continue;
        out = ip;
        found = true;
    }
    ::freeifaddrs(list);
    return found;
}

bool Connects(in_addr ip, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = ip;
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The server as a child process whose first output line is its address.
class Server {
public:
    explicit Server(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all = {QF_TOOL_PATH, "view"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, QF_TOOL_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) url += c;
        ::close(out[0]);
    }
    ~Server() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The port of the printed address, 0 when there is none.
    int Port() const {
        const std::string prefix = "http://127.0.0.1:";
        if (url.compare(0, prefix.size(), prefix) != 0) return 0;
        return std::atoi(url.c_str() + prefix.size());
    }

    std::string url;

private:
    pid_t pid_ = -1;
};

class ViewCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        site_ = temp_.path() + "/site";
        std::filesystem::create_directories(site_);
        for (const char* name : kSiteFiles) Write("site/" + std::string(name), std::string(name) + " of the site\n");
        for (size_t i = 0; i < kSceneBytes; ++i) scene_.push_back(static_cast<char>(i * 7 + 3));
        scenePath_ = Write("scene.vex", scene_);
        ::setenv("QUILLFRAME_VIEWER_DIR", site_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QUILLFRAME_VIEWER_DIR"); }

    std::string Write(const std::string& name, const std::string& text) {
        std::string path = temp_.path() + "/" + name;
        vex::fixtures::WriteWhole(path, std::vector<uint8_t>(text.begin(), text.end()));
        return path;
    }
    ToolRun Tool(std::vector<std::string> args) {
        args.insert(args.begin(), "view");
        return vex::fixtures::RunTool(QF_TOOL_PATH, args, temp_.path());
    }

    vex::fixtures::TempDir temp_{"qf-view"};
    std::string site_, scene_, scenePath_;
};

TEST_F(ViewCommand, ServesTheSiteAndTheSceneOnLoopbackOnly) {
    Server server({scenePath_, "--no-open", "--port", "0"});
    int port = server.Port();
    ASSERT_GT(port, 0) << server.url;
    EXPECT_EQ(server.url, "http://127.0.0.1:" + std::to_string(port) + "/index.html");
    for (const char* name : kSiteFiles) {
        Reply r = Get(port, std::string("/") + name);
        EXPECT_EQ(r.status, 200) << name;
        EXPECT_EQ(r.body, std::string(name) + " of the site\n");
    }
    Reply page = Get(port, "/index.html?scene=scene.vex");
    EXPECT_EQ(page.body, "index.html of the site\n");
    EXPECT_NE(Get(port, "/quillframe.wasm").head.find("Content-Type: application/wasm"), std::string::npos);
    Reply scene = Get(port, "/scenes/scene.vex");
    EXPECT_EQ(scene.status, 200);
    EXPECT_EQ(scene.body, scene_);
    EXPECT_NE(scene.head.find("Content-Length: " + std::to_string(kSceneBytes)), std::string::npos);
    EXPECT_EQ(Get(port, "/scenes/index.json").body, "[\"scene.vex\"]\n");
    EXPECT_EQ(Get(port, "/../scene.vex").status, 404);
    EXPECT_EQ(Get(port, "/scenes/other.vex").status, 404);
    in_addr other;
    if (OtherAddress(other)) {
        EXPECT_FALSE(Connects(other, port)) << "reachable from outside the machine";
    }
}

TEST_F(ViewCommand, ThrottleSpreadsTheSceneOverTime) {
    Server server({scenePath_, "--no-open", "--port", "0", "--throttle", std::to_string(kThrottle)});
    ASSERT_GT(server.Port(), 0) << server.url;
    auto start = std::chrono::steady_clock::now();
    Reply scene = Get(server.Port(), "/scenes/scene.vex");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(scene.body, scene_);
    // A lower bound only: the server sleeps between pieces.
    EXPECT_GE(seconds, 0.8 * static_cast<double>(kSceneBytes) / kThrottle);
    // The page's own files are not throttled: they come while the scene still goes out.
    EXPECT_EQ(Get(server.Port(), "/viewer.js").status, 200);
}

TEST_F(ViewCommand, ExportWritesTheSiteWithItsScenes) {
    std::string other = Write("other.vex", "second scene");
    std::string out = temp_.path() + "/export";
    ToolRun run = Tool({"--export", out, scenePath_, other});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, out + "/index.html\n");
    for (const char* name : kSiteFiles)
        EXPECT_EQ(vex::fixtures::ReadWhole(out + "/" + name), std::string(name) + " of the site\n");
    EXPECT_EQ(vex::fixtures::ReadWhole(out + "/scenes/scene.vex"), scene_);
    EXPECT_EQ(vex::fixtures::ReadWhole(out + "/scenes/other.vex"), "second scene");
    EXPECT_EQ(vex::fixtures::ReadWhole(out + "/scenes/index.json"), "[\"scene.vex\", \"other.vex\"]\n");
}

TEST_F(ViewCommand, BadArgumentsAndMissingFilesEndWithOneErrorLine) {
    const std::string missing = temp_.path() + "/missing.vex";
    struct Case {
        std::vector<std::string> args;
        std::string error;  // the first line of stderr
        bool usage;         // the usage follows it
    };
    const Case cases[] = {
        {{}, "no SOURCE given", true},
        {{scenePath_, "--port"}, "--port needs a number", true},
        {{scenePath_, "--port", "70000"}, "bad --port '70000'", true},
        {{scenePath_, "--throttle", "-5"}, "bad --throttle '-5'", true},
        {{scenePath_, "--bogus"}, "unknown option '--bogus'", true},
        {{scenePath_, scenePath_}, "view serves one SOURCE (--export takes several)", true},
        {{missing, "--no-open", "--port", "0"}, missing + ": No such file or directory", false},
        {{"--export", temp_.path() + "/out", scenePath_, missing}, missing + ": No such file or directory", false},
    };
    for (const Case& c : cases) {
        ToolRun run = Tool(c.args);
        SCOPED_TRACE(c.error);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "quillframe view: " + c.error);
        if (c.usage) {
            EXPECT_NE(run.err.find("usage: quillframe view SOURCE"), std::string::npos);
        } else {
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
    }
    ::unsetenv("QUILLFRAME_VIEWER_DIR");
    ::setenv("QUILLFRAME_VIEWER_DIR", (temp_.path() + "/no-site").c_str(), 1);
    ToolRun unbuilt = Tool({scenePath_, "--no-open", "--port", "0"});
    EXPECT_NE(unbuilt.status, 0);
    EXPECT_NE(unbuilt.err.find("the viewer is not built"), std::string::npos);
    EXPECT_EQ(unbuilt.err.find('\n'), unbuilt.err.size() - 1) << unbuilt.err;
}

}  // namespace
