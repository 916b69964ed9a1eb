// A certificate authority made fresh by the test with openssl, and a loopback HTTPS server
// whose certificate it signs. Only 127.0.0.1 is ever listened on or fetched from.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QTcpServer>
#include <filesystem>
#include <memory>
#include <vector>

namespace stillhand::test {

struct TestCa {
  QSslCertificate authority;
  QSslCertificate serverCertificate;  // for IP 127.0.0.1, signed by the authority
  QSslKey serverKey;
};

// Makes the authority and the server's certificate in `folder`. Throws when openssl fails.
TestCa makeTestCa(const std::filesystem::path& folder);

class TestServer : public QObject {
 public:
  struct Response {
    Response(int status_ = 200, QByteArray body_ = {},
             QByteArray contentType_ = "application/octet-stream", QByteArray location_ = {})
        : status(status_),
          body(std::move(body_)),
          contentType(std::move(contentType_)),
          location(std::move(location_)) {}
    int status;
    QByteArray body;
    QByteArray contentType;
    QByteArray location;        // for redirects
    bool declareLength = true;  // false: the body ends when the connection closes
  };

  explicit TestServer(const TestCa& ca);
  ~TestServer() override;

  // https://127.0.0.1:PORT followed by `path`.
  QString url(const QString& path) const;
  void route(const QString& path, Response response) { routes_[path] = std::move(response); }
  // Paths without a route are answered from this folder, as read at the time of the
  // request; a path with ".." in it is not looked up.
  void serveFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
  // Paths asked for so far, in order.
  const QList<QString>& requests() const { return requests_; }

 private:
  void serve(QSslSocket* socket);

  QSslServer server_;
  QMap<QString, Response> routes_;
  std::filesystem::path folder_;
  QList<QString> requests_;
};

// Accepts connections on 127.0.0.1 and never says a word, not even the TLS handshake.
class SilentServer {
 public:
  SilentServer();
  QString url(const QString& path) const;

 private:
  QTcpServer server_;  // keeps the accepted sockets as its children
};

}  // namespace stillhand::test
