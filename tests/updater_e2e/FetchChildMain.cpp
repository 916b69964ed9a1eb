// The e2e test program is also the updater's fetch child for its own tests: run with
// "--test-ca FILE --fetch URL MAXBYTES" it fetches with the test build of the Qt client,
// which trusts that authority besides the system's. With "--fetch ..." alone it is the
// program's fetch mode as shipped, trusting the system's authorities only. With "--serve"
// it is the loopback server for measuring the app.
#include <QCoreApplication>
#include <QSslCertificate>
#include <cstdio>
#include <string_view>

#include <gtest/gtest.h>

#include "TestTls.h"
#include "platform/linux/network/FetchMode.h"
#include "platform/linux/network/QtHttpClient.h"

int main(int argc, char** argv) {
  using namespace stillhand::platform;
  if (argc >= 3 && std::string_view(argv[1]) == "--test-ca") {
    const auto request = parseFetchArguments(argc, argv, 3);
    if (!request) return 2;
    QCoreApplication app(argc, argv);
    const auto authorities = QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2]));
    if (authorities.isEmpty()) return 2;
    QtHttpClient client(authorities);
    return runFetch(*request, client);
  }
  if (const auto status = fetchIfAsked(argc, argv)) return *status;
  if (argc == 4 && std::string_view(argv[1]) == "--serve") {
    // For scripts/measure-app.sh: the loopback server with a fresh authority in argv[2],
    // serving the files in argv[3]. Prints its address, then serves until ended.
    QCoreApplication app(argc, argv);
    const auto ca = stillhand::test::makeTestCa(argv[2]);
    stillhand::test::TestServer server(ca);
    server.serveFolder(argv[3]);
    std::printf("%s\n", qPrintable(server.url("")));
    std::fflush(stdout);
    return QCoreApplication::exec();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
