/*
 * Starts a node script as a child process that plays the relay, and signs the tokens with which a
 * host and a client dial it. The constructor passes all settings as one JSON argument, then blocks
 * until the child prints its port, from which the origin is built. The child and the token methods
 * share one fixed seed, so leases and admissions signed here match the key the child was given.
 * Client credentials are signed by the host instead. Tokens name the origin, so the relay must be
 * running before a lease or an admission can be made for it.
 */
#include "FakeRelay.h"

#include "KitTestSupport.h"

#include "PaxellonKit/Core/RelayAdmission.h"

#include <QProcess>
#include <QStringList>

#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace pax::kittest {

namespace {

std::int64_t inAnHour() {
    return static_cast<std::int64_t>(std::time(nullptr)) + 3600;
}

}  // namespace

QList<QSslCertificate> TestCertificate::certificates() const {
    return QSslCertificate::fromPath(QString::fromStdString(certificateFile));
}

TestCertificate TestCertificate::make() {
    std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-relay-tls-XXXXXX").string();
    // mkdtemp replaces the six X characters in the string's own buffer, so afterwards `pattern` is
    // the real folder name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    TestCertificate made;
    made.folder = pattern;
    made.certificateFile = pattern + "/cert.pem";
    made.keyFile = pattern + "/key.pem";
    QProcess openssl;
    // The key is written without a passphrase, so the child can load it unattended. The address
    // stands in the subject alternative name because that is where a TLS client looks for an IP
    // address.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1", "-keyout", QString::fromStdString(made.keyFile),
                              "-out", QString::fromStdString(made.certificateFile)});
    if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + openssl.readAllStandardError().toStdString());
    return made;
}

TestCertificate::~TestCertificate() {
    if (!folder.empty()) {
        // The overload with an error code reports a failed removal without throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

const SecretBytes& FakeRelay::relaySeed() {
    static const SecretBytes seed = fixedKey(0x51);
    return seed;
}

FakeRelay::FakeRelay(const std::string& scriptJSON, const TestCertificate* tls)
    : process_(std::make_unique<QProcess>()) {
    // `scriptJSON` is pasted in unquoted as a JSON value, so it has to be valid JSON itself.
    std::string settings = "{\"relayKey\":\"" +
                           RelayAdmission::base64URL(crypto::ed25519PublicKey(relaySeed())) +
                           "\",\"relaySeed\":\"" + RelayAdmission::base64URL(Bytes(relaySeed().data(), relaySeed().data() + relaySeed().size())) +
                           "\",\"script\":" + scriptJSON;
    if (tls)
        settings += ",\"tls\":{\"cert\":\"" + tls->certificateFile + "\",\"key\":\"" + tls->keyFile + "\"}";
    settings += "}";
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(PAXELLON_NODE, {PAXELLON_FAKE_RELAY, QString::fromStdString(settings)});
    if (!process_->waitForStarted(30'000)) throw std::runtime_error("node did not start");
    std::string line;
    // Output can arrive in pieces, so it is gathered until a whole line is there; each wait has
    // its own 30 seconds.
    while (line.find('\n') == std::string::npos) {
        if (!process_->waitForReadyRead(30'000)) throw std::runtime_error("the fake relay did not start");
        line += process_->readAllStandardOutput().toStdString();
    }
    const auto at = line.find("listening ");
    if (at == std::string::npos) throw std::runtime_error("unexpected relay output: " + line);
    // The word and its space are ten characters. From "listening 4567\n", stoi reads 4567 and
    // stops at the line end.
    port_ = std::stoi(line.substr(at + 10));
    origin_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

FakeRelay::~FakeRelay() {
    // Closing its input comes first and leaves the child five seconds to end by itself; only then
    // is it killed, and waited for again.
    process_->closeWriteChannel();
    if (!process_->waitForFinished(5'000)) {
        process_->kill();
        process_->waitForFinished(5'000);
    }
}

std::string RelayParties::hostID() const {
    return RelayAdmission::hostID(host.signingPublicKey());
}

std::string RelayParties::lease(const std::string& origin) const {
    RelayAdmission::HostLease lease{
        1, "1", hostID(), RelayAdmission::base64URL(host.signingPublicKey()), origin, inAnHour()};
    return RelayAdmission::sign(lease, RelayAdmission::leasePrefix, FakeRelay::relaySeed());
}

std::string RelayParties::admission(const std::string& origin) const {
    // The two times are the present moment and an hour from it, since taking 3600 off the helper's
    // result gives back now.
    RelayAdmission::HostAdmission admission{1,         "1",
                                            hostID(),  RelayAdmission::base64URL(host.signingPublicKey()),
                                            origin,    inAnHour() - 3600,
                                            inAnHour()};
    return RelayAdmission::sign(admission, RelayAdmission::admissionPrefix, FakeRelay::relaySeed());
}

std::string RelayParties::credential() const {
    RelayAdmission::ClientCredential credential{
        1, hostID(), RelayAdmission::base64URL(client.signingPublicKey()), inAnHour()};
    // The host vouches for its client here, so its private key signs, not the relay's seed.
    return RelayAdmission::sign(credential, RelayAdmission::credentialPrefix, host.signingPrivateKey());
}

RelayRoute RelayParties::route(const std::string& origin, bool withAdmission) const {
    RelayRoute route{origin, hostID(), std::nullopt};
    if (withAdmission) route.admission = admission(origin);
    return route;
}

RelayDialer::Credentials RelayParties::hostCredentials(const std::string& origin) const {
    // The token names the public half of the key returned beside it, so the two have to come from
    // the same party.
    return {lease(origin), host.signingPrivateKey()};
}

RelayDialer::Credentials RelayParties::clientCredentials() const {
    return {credential(), client.signingPrivateKey()};
}

}  // namespace pax::kittest
