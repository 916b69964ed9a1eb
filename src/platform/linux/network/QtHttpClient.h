// The HTTP client on Qt Network. It runs on a worker thread with its own access manager,
// so completions arrive off the main thread. https only, certificates checked against the
// system's store, no cache, no redirect to a less safe address, a 15-second time-out on
// a request that shows no sign of life (connecting, handshake, headers or data), and a
// cap on the body: a bigger body counts as none.
#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QThread>

#include "platform/Http.h"

class QNetworkAccessManager;

namespace stillhand::platform {

class QtHttpClient final : public HttpClient {
 public:
  QtHttpClient();
#ifdef STILLHAND_NETWORK_TESTING
  // Test builds only: also trusts these certificate authorities, besides the system's.
  explicit QtHttpClient(QList<QSslCertificate> extraAuthorities);
#endif
  // Main thread. Requests still running are dropped without completing.
  ~QtHttpClient() override;
  QtHttpClient(const QtHttpClient&) = delete;
  QtHttpClient& operator=(const QtHttpClient&) = delete;

  void get(const std::string& url, std::uint64_t maxBytes, BodyHandler done) override;
  void download(const std::string& url, std::uint64_t maxBytes, FileHandler done) override;
  // As get, but every piece of the body is written to `fd` as it comes; `done` says whether
  // the whole body arrived. `fd` must stay open until then.
  void stream(const std::string& url, std::uint64_t maxBytes, int fd,
              std::function<void(bool complete)> done);

  class Sink;

 private:
  void start(const std::string& url, std::uint64_t maxBytes, std::shared_ptr<Sink> sink);
  void startOnWorker(const QString& url, std::uint64_t maxBytes, std::shared_ptr<Sink> sink);

  QList<QSslCertificate> extraAuthorities_;
  QThread thread_;
  QObject* worker_ = nullptr;                 // lives on thread_
  QNetworkAccessManager* manager_ = nullptr;  // made and used on thread_ only
};

}  // namespace stillhand::platform
