#include "platform/linux/network/QtHttpClient.h"

#include <QByteArray>
#include <QDir>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <memory>

#include <unistd.h>

namespace stillhand::platform {

// Where a body goes while it arrives, and who hears of it at the end.
class QtHttpClient::Sink {
 public:
  virtual ~Sink() = default;
  virtual bool open() { return true; }
  virtual bool append(const QByteArray& chunk) = 0;
  // Exactly once, on the worker thread.
  virtual void deliver(bool complete) = 0;
};

namespace {

class MemorySink final : public QtHttpClient::Sink {
 public:
  explicit MemorySink(BodyHandler done) : done_(std::move(done)) {}
  bool append(const QByteArray& chunk) override {
    body_.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    return true;
  }
  void deliver(bool complete) override {
    if (complete) {
      done_(std::move(body_));
    } else {
      done_(std::nullopt);
    }
  }

 private:
  BodyHandler done_;
  std::string body_;
};

// A temporary file of mode 0600 with a random name, removed when the sink goes, which is
// after the handler has returned.
class FileSink final : public QtHttpClient::Sink {
 public:
  explicit FileSink(FileHandler done)
      : done_(std::move(done)), file_(QDir::tempPath() + "/stillhand-download-XXXXXX") {}
  bool open() override { return file_.open(); }
  bool append(const QByteArray& chunk) override { return file_.write(chunk) == chunk.size(); }
  void deliver(bool complete) override {
    if (complete && file_.flush()) {
      done_(std::filesystem::path(file_.fileName().toStdString()));
    } else {
      done_(std::nullopt);
    }
  }

 private:
  FileHandler done_;
  QTemporaryFile file_;
};

// Straight to a descriptor of the caller's, chunk by chunk; nothing is held here.
class DescriptorSink final : public QtHttpClient::Sink {
 public:
  DescriptorSink(int fd, std::function<void(bool complete)> done)
      : fd_(fd), done_(std::move(done)) {}
  bool append(const QByteArray& chunk) override {
    const char* data = chunk.constData();
    std::size_t left = static_cast<std::size_t>(chunk.size());
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }
  void deliver(bool complete) override { done_(complete); }

 private:
  int fd_;
  std::function<void(bool complete)> done_;
};

struct Transfer {
  std::uint64_t cap = 0;
  std::uint64_t received = 0;
  bool cut = false;  // over the cap, or the sink could not take it
  bool delivered = false;
  std::shared_ptr<QtHttpClient::Sink> sink;
};

// A body arrived when the server answered with a status and the transfer ran to its end.
// Transport failures (connection, TLS, time-out, cancel, unsafe redirect) and proxy
// failures come below 200; an HTTP error status is still an answer with a whole body.
bool bodyArrived(const QNetworkReply& reply) {
  if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return false;
  const int error = reply.error();
  if (error == QNetworkReply::NoError) return true;
  if (error < 200) return false;
  return error != QNetworkReply::ProtocolUnknownError && error != QNetworkReply::ProtocolFailure;
}

void drain(QNetworkReply* reply, Transfer& t) {
  while (!t.cut && reply->bytesAvailable() > 0) {
    const QByteArray chunk = reply->read(64 * 1024);
    if (chunk.isEmpty()) return;
    if (t.received + static_cast<std::uint64_t>(chunk.size()) > t.cap || !t.sink->append(chunk)) {
      t.cut = true;
      reply->abort();  // may finish the reply right here
      return;
    }
    t.received += static_cast<std::uint64_t>(chunk.size());
  }
}

void finish(QNetworkReply* reply, Transfer& t) {
  if (!t.cut) drain(reply, t);
  if (t.delivered) return;
  t.delivered = true;
  const bool complete = !t.cut && bodyArrived(*reply);
  reply->deleteLater();
  t.sink->deliver(complete);
}

}  // namespace

QtHttpClient::QtHttpClient() : worker_(new QObject) {
  thread_.setObjectName("stillhand-network");
  worker_->moveToThread(&thread_);
  thread_.start();
}

#ifdef STILLHAND_NETWORK_TESTING
QtHttpClient::QtHttpClient(QList<QSslCertificate> extraAuthorities) : QtHttpClient() {
  extraAuthorities_ = std::move(extraAuthorities);
}
#endif

QtHttpClient::~QtHttpClient() {
  QMetaObject::invokeMethod(
      worker_,
      [this] {
        delete manager_;
        manager_ = nullptr;
      },
      Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
  delete worker_;
}

void QtHttpClient::get(const std::string& url, std::uint64_t maxBytes, BodyHandler done) {
  start(url, maxBytes, std::make_shared<MemorySink>(std::move(done)));
}

void QtHttpClient::download(const std::string& url, std::uint64_t maxBytes, FileHandler done) {
  start(url, maxBytes, std::make_shared<FileSink>(std::move(done)));
}

void QtHttpClient::stream(const std::string& url, std::uint64_t maxBytes, int fd,
                          std::function<void(bool complete)> done) {
  start(url, maxBytes, std::make_shared<DescriptorSink>(fd, std::move(done)));
}

void QtHttpClient::start(const std::string& url, std::uint64_t maxBytes,
                         std::shared_ptr<Sink> sink) {
  QMetaObject::invokeMethod(
      worker_,
      [this, url = QString::fromStdString(url), maxBytes, sink = std::move(sink)] {
        startOnWorker(url, maxBytes, sink);
      },
      Qt::QueuedConnection);
}

void QtHttpClient::startOnWorker(const QString& url, std::uint64_t maxBytes,
                                 std::shared_ptr<Sink> sink) {
  const QUrl address(url, QUrl::StrictMode);
  if (!address.isValid() || address.scheme() != QLatin1String("https") ||
      address.host().isEmpty() || !sink->open()) {
    sink->deliver(false);
    return;
  }
  if (!manager_) manager_ = new QNetworkAccessManager(worker_);

  QNetworkRequest request(address);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  if (!extraAuthorities_.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extraAuthorities_);
    request.setSslConfiguration(tls);
  }

  QNetworkReply* reply = manager_->get(request);
  auto transfer = std::make_shared<Transfer>();
  transfer->cap = maxBytes;
  transfer->sink = std::move(sink);
  // A declared length over the cap ends the transfer before the body comes.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, transfer] {
    bool known = false;
    const qulonglong length =
        reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&known);
    if (known && length > transfer->cap && !transfer->cut) {
      transfer->cut = true;
      reply->abort();
    }
  });
  // Our own stall timer rather than Qt's transfer time-out, which runs on a coarse timer and
  // may end a request up to 5% early. Any sign of life starts the count again.
  auto* stall = new QTimer(reply);
  stall->setTimerType(Qt::PreciseTimer);
  stall->setSingleShot(true);
  stall->setInterval(std::chrono::milliseconds(HttpClient::kTimeout));
  QObject::connect(stall, &QTimer::timeout, reply, [reply] { reply->abort(); });
  const auto alive = [stall] { stall->start(); };
  QObject::connect(reply, &QNetworkReply::encrypted, stall, alive);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, stall, alive);
  QObject::connect(reply, &QNetworkReply::downloadProgress, stall, alive);
  QObject::connect(reply, &QNetworkReply::uploadProgress, stall, alive);
  QObject::connect(reply, &QNetworkReply::finished, stall, &QTimer::stop);
  stall->start();
  QObject::connect(reply, &QNetworkReply::readyRead, reply,
                   [reply, transfer] { drain(reply, *transfer); });
  QObject::connect(reply, &QNetworkReply::finished, reply,
                   [reply, transfer] { finish(reply, *transfer); });
}

}  // namespace stillhand::platform
