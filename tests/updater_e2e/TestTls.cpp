/*
 * Creates a throwaway certificate authority with the openssl program, loads the results into Qt,
 * and runs two loopback servers on ports the system picks. One server finishes the TLS handshake,
 * gathers a request until its blank line, notes the path and answers from a route, a folder or a
 * 404 page, closing the connection each time. The other accepts connections and leaves them open
 * without a word. Both work through Qt signals, so an application object must exist and its event
 * loop must run for a client to get anywhere.
 */
#include "TestTls.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <fstream>
#include <stdexcept>

#include "support/Run.h"

namespace stillhand::test {

namespace fs = std::filesystem;

namespace {

// Throws on a non-zero status, so each later step can count on the files the earlier one wrote.
void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Ran ran = runProgram(argv);
  if (ran.status != 0) throw std::runtime_error("openssl failed: " + ran.err);
}

QByteArray slurp(const fs::path& file) {
  QFile f(QString::fromStdString(file.string()));
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + file.string());
  return f.readAll();
}

}  // namespace

TestCa makeTestCa(const fs::path& folder) {
  const auto p = [&](const char* name) { return (folder / name).string(); };
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj",
           "/CN=Stillhand Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"});
  std::ofstream(p("server.ext")) << "subjectAltName=IP:127.0.0.1\n"
                                    "basicConstraints=critical,CA:FALSE\n"
                                    "keyUsage=critical,digitalSignature\n"
                                    "extendedKeyUsage=serverAuth\n";
  openssl({"x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
           "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")});
  TestCa ca;
  ca.authority = QSslCertificate(slurp(p("ca.pem")));
  ca.serverCertificate = QSslCertificate(slurp(p("server.pem")));
  ca.serverKey = QSslKey(slurp(p("server.key")), QSsl::Ec);
  // Qt's constructors give null objects for data they cannot parse instead of throwing, so the
  // failure is raised here.
  if (ca.authority.isNull() || ca.serverCertificate.isNull() || ca.serverKey.isNull()) {
    throw std::runtime_error("Qt cannot read the test certificates");
  }
  return ca;
}

TestServer::TestServer(const TestCa& ca) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(ca.serverCertificate);
  tls.setPrivateKey(ca.serverKey);
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients bring no certificate
  server_.setSslConfiguration(tls);
  // An encrypted server announces a connection here once its handshake is done, so serve() deals
  // only with plain request text. The loop takes all waiting sockets, as one signal may stand for
  // several.
  QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (server_.hasPendingConnections()) {
      serve(static_cast<QSslSocket*>(server_.nextPendingConnection()));
    }
  });
  if (!server_.listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
}

TestServer::~TestServer() = default;

QString TestServer::url(const QString& path) const {
  return QString("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

void TestServer::serve(QSslSocket* socket) {
  // Shared with the handler below, because a request may arrive in pieces over several readyRead
  // signals.
  auto request = std::make_shared<QByteArray>();
  QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
    request->append(socket->readAll());
    if (!request->contains("\r\n\r\n")) return;
    // "GET /site/version.json HTTP/1.1" splits at its spaces, and the second part is the path. A
    // malformed line gives an empty path.
    const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
    const QString path = line.size() >= 2 ? QString::fromLatin1(line[1]) : QString();
    request->clear();
    // Noted before an answer is chosen, so requests that end in a 404 are listed too.
    requests_.append(path);
    Response r;
    QFile file(QString::fromStdString((folder_ / path.mid(1).toStdString()).string()));
    // A route wins over a file of the same name in the folder.
    if (routes_.contains(path)) {
      r = routes_.value(path);
    } else if (!folder_.empty() && path.startsWith('/') && !path.contains("..") &&
               file.open(QIODevice::ReadOnly)) {
      r = {200, file.readAll()};
    } else {
      r = {404, "<html><body><h1>404 Not Found</h1></body></html>", "text/html"};
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " Test\r\n";
    head += "Content-Type: " + r.contentType + "\r\n";
    // Without the length, only the close of the connection tells the client that the body is over.
    if (r.declareLength) head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    if (!r.location.isEmpty()) head += "Location: " + r.location + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + r.body);
    socket->disconnectFromHost();  // after the buffered answer has gone out
  });
}

SilentServer::SilentServer() {
  // Taking each socket from the queue without closing it leaves the client connected and waiting,
  // where a close would fail it at once.
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
    while (server_.nextPendingConnection() != nullptr) {
    }
  });
  if (!server_.listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
}

QString SilentServer::url(const QString& path) const {
  return QString("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

}  // namespace stillhand::test
