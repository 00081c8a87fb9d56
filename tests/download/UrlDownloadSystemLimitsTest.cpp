// The URL download at the system's limits, which only a POSIX system lets a test set up: a file size
// limit for the process, a full small disk, and a TLS server run beside the test.
#include <signal.h>
#include <sys/resource.h>

#include "tests/download/UrlDownloadFixtures.h"

// Inside the platform namespace, its names come before the system's own of the same spelling; the
// download engine's are brought in beside them.
namespace platform::urldownload_test {

TEST_F(ResumeTest, AFileTooLargeForTheSystemIsAWriteFailureWithItsCode) {
    // The process may write files of at most 64 KiB: the write fails with EFBIG, not with a full disk.
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    server.Route("/setup.exe", HttpResponse::Generated(1000000));
    const HRESULT status = FetchObserved("/setup.exe");
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(status, STG_E_WRITEFAULT);
    EXPECT_EQ(details.systemError, EFBIG);
    EXPECT_FALSE(fs::exists(target));
}

// A full disk: a small file system of its own (tmpfs), which only root can mount.
TEST_F(ResumeTest, ADiskThatFillsDuringTheTransferSaysSoWithTheFiguresThen) {
    const std::string mountPoint = GetTempPath() + "small-disk";
    fs::create_directories(mountPoint);
    const std::string mount = "mount -t tmpfs -o size=1m tmpfs '" + mountPoint + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
        fs::remove(mountPoint);
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): the full-disk case is not run";
    }
    const std::string file = mountPoint + "/setup.exe";
    HttpResponse open = HttpResponse::Generated(3 * 1024 * 1024);
    open.contentLength = false;  // so that the check before the transfer cannot see it coming
    server.Route("/setup.exe", open);
    UrlDownloadLimits limits;
    limits.reserveBytes = 1000;
    const HRESULT status = URLDownloadToFile(server.Url("/setup.exe"), file, &sink, limits, &observer, &details);
    const bool left = fs::exists(file);
    std::system(("umount '" + mountPoint + "'").c_str());
    fs::remove(mountPoint);
    EXPECT_EQ(status, STG_E_MEDIUMFULL);
    EXPECT_EQ(details.systemError, ENOSPC);
    EXPECT_LT(details.freeBytes, 200u * 1024u) << "the free space at the moment the disk was full";
    EXPECT_GT(details.neededBytes, 1024u * 1024u);  // what had arrived, and the reserve
    EXPECT_FALSE(left) << "the partial file is removed";
}

// Once a hop was https, no later hop may be plain http: a real TLS server on loopback, with a certificate
// made for the test and trusted for it alone.
TEST_F(ResumeTest, RedirectsFromHttpsStayOnHttps) {
    const std::string folder = GetTempPath() + "tls-test";
    fs::create_directories(folder);
    const std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
    const std::string makeCert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                 "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                                 "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(makeCert.c_str()), 0) << "the openssl command is needed for this test";
    const std::string portFile = folder + "/port";
    const std::string command =
        "python3 '" TLS_REDIRECT_SERVER "' '" + cert + "' '" + key + "' '" + portFile + "'";
    FILE* tls = popen(command.c_str(), "w");  // its standard input is ours: closing it ends the server
    ASSERT_NE(tls, nullptr);
    for (int i = 0; i < 300 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string https = "https://127.0.0.1:" + std::to_string(std::atoi(ReadFile(portFile).c_str()));

    server.Route("/plain", HttpResponse::Text("over plain http\n"));
    server.Route("/via-tls-back", HttpResponse::Redirect(https + "/to/" + server.Url("/plain")));
    server.Route("/via-tls", HttpResponse::Redirect(https + "/content"));
    UrlDownloadLimits limits = QuickRetries();
    limits.extraCaFile = cert;
    const UrlDownloadLimits untrusting = QuickRetries();
    const struct {
        const char* name;
        std::string url;
        const UrlDownloadLimits& limits;
        HRESULT status;
        TFailureCause cause;
        const char* content;
    } cases[] = {
        {"https to https", https + "/to/" + https + "/content", limits, S_OK, TFailureCause::None, "over https\n"},
        {"https to http", https + "/to/" + server.Url("/plain"), limits, INET_E_REDIRECT_FAILED,
         TFailureCause::InsecureRedirect, nullptr},
        {"http to https to http", server.Url("/via-tls-back"), limits, INET_E_REDIRECT_FAILED,
         TFailureCause::InsecureRedirect, nullptr},
        {"http to https", server.Url("/via-tls"), limits, S_OK, TFailureCause::None, "over https\n"},
        {"http to http", server.Url("/plain"), limits, S_OK, TFailureCause::None, "over plain http\n"},
        // A certificate nobody vouches for is not a server that is away: no second try.
        {"untrusted certificate", https + "/content", untrusting, INET_E_SECURITY_PROBLEM,
         TFailureCause::CertificateUntrusted, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        EXPECT_EQ(URLDownloadToFile(c.url, target, &sink, c.limits, &observer, &details), c.status);
        EXPECT_EQ(details.failure.cause, c.cause);
        if (c.content != nullptr) {
            EXPECT_EQ(ReadFile(target), c.content);
        } else {
            EXPECT_FALSE(fs::exists(target));
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "a permanent failure is not tried again";
        }
    }
    EXPECT_EQ(server.RequestCount("/plain"), 1u) << "the plain server was never asked on the https path's behalf";
    pclose(tls);
    fs::remove_all(folder);
}

}  // namespace platform::urldownload_test
