// A bare cpp-httplib server started as the program is, the yardstick of bench_avvio.py:
// `--web --porta 0` on the command line, the access key from VELMORA_TOKEN, the line
// "in ascolto su <address>" once it listens; the printed address answers with the
// access cookie, and every page with a short fixed body.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

httplib::Server* in_corso = nullptr;

void ferma(int) {
  if (in_corso) in_corso->stop();
}

}  // namespace

int main() {
  const char* da_ambiente = std::getenv("VELMORA_TOKEN");
  const std::string chiave = da_ambiente ? da_ambiente : "chiave";
  httplib::Server server;
  server.Get("/.*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("token") == chiave) {
      res.set_header("Set-Cookie", "velmora_token=" + chiave + "; Path=/; HttpOnly");
    } else if (req.get_header_value("Cookie").find("velmora_token=" + chiave) == std::string::npos) {
      res.status = 403;
      return;
    }
    res.set_content("<!doctype html><title>Velmora</title><p>pronto</p>", "text/html; charset=utf-8");
  });
  const int porta = server.bind_to_any_port("127.0.0.1");
  if (porta < 0) return 1;
  in_corso = &server;
  std::signal(SIGTERM, ferma);
  std::printf("in ascolto su http://127.0.0.1:%d/?token=%s\n", porta, chiave.c_str());
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
