/*
 * Builds a small certificate hierarchy for TLS tests by running the openssl command directly,
 * never through a shell. The constructor makes both self-signed authorities before the three
 * server certificates, because each server request is signed with its authority's .pem and .key.
 * Every openssl run truncates the same openssl.log, so a failure message carries only the failing
 * command's output.
 */
#include "tests/support/TestCertificates.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

// Passed to posix_spawnp so openssl inherits the test's environment, including the PATH it is
// looked up in.
extern char** environ;

namespace vexo::test {

namespace {

// Runs openssl with these arguments (no shell); what it says goes to `log`, and into the
// exception when it fails.
void openssl(const std::vector<std::string>& arguments, const std::string& log)
{
    // posix_spawnp takes non-const char pointers; they point into `arguments`, which outlives the
    // spawn and the wait below.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("openssl"));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null so openssl can never block on a prompt, and standard
    // error is duplicated onto the log after it is opened, so both streams land in one file.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // Returns an error number instead of setting errno; anything but zero means openssl never
    // started.
    const int spawned = ::posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("TestCertificates: cannot run openssl (scripts/setup installs it)");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command = "openssl";
        for (const auto& argument : arguments)
            command += " " + argument;
        std::stringstream said;
        said << std::ifstream(log).rdbuf();
        throw std::runtime_error("TestCertificates: failed: " + command + "\n" + said.str());
    }
}

// A new P-256 key for every request, written unencrypted (-nodes).
const std::vector<std::string> newKey { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A self-signed authority: NAME.pem and NAME.key.
std::string makeAuthority(const std::string& folder, const std::string& name, const std::string& subject)
{
    // -x509 makes req write a self-signed certificate directly, and -config /dev/null keeps any
    // system configuration out; the CA extensions let it sign the server certificates.
    const std::string base = folder + "/" + name;
    openssl(joined({ "req", "-x509", "-config", "/dev/null" }, joined(newKey, {
        "-keyout", base + ".key", "-out", base + ".pem", "-days", "2", "-subj", "/CN=" + subject,
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign" })), folder + "/openssl.log");
    return base + ".pem";
}

// A server certificate for `names` (a subjectAltName value) signed by the authority AUTHORITY.
TestCertificates::Pair makeServer(const std::string& folder, const std::string& name, const std::string& authority, const std::string& names, int serial)
{
    const std::string base = folder + "/" + name;
    // The extensions the signed certificate carries come from this file through -extfile: the
    // given names, not a CA, server authentication only.
    std::ofstream(base + ".ext") << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
    openssl(joined({ "req", "-new", "-config", "/dev/null" }, joined(newKey, {
        "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name })), folder + "/openssl.log");
    // Signs the request with the named authority's key; the caller picks a distinct serial for
    // each certificate.
    openssl({ "x509", "-req", "-in", base + ".csr", "-CA", folder + "/" + authority + ".pem", "-CAkey", folder + "/" + authority + ".key",
        "-set_serial", std::to_string(serial), "-days", "2", "-extfile", base + ".ext", "-out", base + ".pem" }, folder + "/openssl.log");
    return { base + ".pem", base + ".key" };
}

}

TestCertificates::TestCertificates()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vexo-certificates-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so `pattern` becomes the new folder's path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("TestCertificates: cannot create a temporary folder");
    m_folder = pattern;
    // A constructor that throws never runs the destructor, so the catch below removes the
    // half-filled folder itself before rethrowing.
    try {
        m_authority = makeAuthority(m_folder, "authority", "Vexo Test Authority");
        m_otherAuthority = makeAuthority(m_folder, "other-authority", "Vexo Other Authority");
        m_server = makeServer(m_folder, "server", "authority", "IP:127.0.0.1,DNS:localhost", 2);
        m_otherHost = makeServer(m_folder, "other-host", "authority", "DNS:elsewhere.example", 3);
        m_otherAuthorityServer = makeServer(m_folder, "other-authority-server", "other-authority", "IP:127.0.0.1,DNS:localhost", 4);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        throw;
    }
}

TestCertificates::~TestCertificates()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

}
