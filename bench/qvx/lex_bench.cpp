// Lexer benchmark: the image builder's HTTP request grammar (request
// line and headers, every part handed to a plug, a rule program at the
// end of each request) over a stream of typical browser requests, cut
// into 1460-byte chunks, one packet per chunk (wall time, one thread).
// Reported in bytes per second, with the memory a lex module adds to a
// connection: its record, plus one tag buffer while a token is collected.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "qvx_lex.h"
}
#include "qvx_imagebuilder.h"

namespace {

int quiet_log(qvx_bag *, int, int, uint32_t, uint64_t, int, const char *, int) { return 0; }
void quiet_drule(const void *, void *) {}
void quiet_flush(void *, void *) {}
const qvx_host_ops kQuietHost = {quiet_log, quiet_drule, quiet_flush};

int count_plug(qvx_constate *, void *, const uint8_t *, uint32_t len) {
  benchmark::DoNotOptimize(len);
  return 0;
}

std::string requests(size_t at_least) {
  static const char req[] =
      "GET /search?q=payload+engine&lang=en HTTP/1.1\r\n"
      "Host: www.example.test\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
      "Accept-Language: en-US,en;q=0.5\r\n"
      "Accept-Encoding: gzip, deflate, br\r\n"
      "Referer: https://www.example.test/\r\n"
      "Cookie: session=0123456789abcdef; theme=dark\r\n"
      "Connection: keep-alive\r\n"
      "Upgrade-Insecure-Requests: 1\r\n"
      "\r\n";
  std::string s;
  while (s.size() < at_least) s += req;
  return s;
}

void BM_Lex_http_headers(benchmark::State &st) {
  const qvx_host_ops *host = qvx_host;
  qvx_init();
  qvx_set_host(&kQuietHost);
  for (uint32_t id = 1; id < QVX_PLUG_NROWS; id++) qvx_plug_reg(id, count_plug);
  qib *b = qib_new();
  qib_lex_http(b);
  uint8_t *img;
  size_t len;
  if (qib_build(b, &img, &len) != 0) {
    st.SkipWithError("image");
    return;
  }
  qib_free(b);
  std::vector<uint64_t> image((len + 7) / 8);
  memcpy(image.data(), img, len);
  qib_image_free(img);
  if (qvx_read_filters(len, image.data()) != QVX_READ_OK) {
    st.SkipWithError("reader");
    return;
  }
  uint8_t *fs = (uint8_t *)qvx_get_ptr(image.data(), QVX_HDR_FSET);
  qvx_put_u32(fs, QVX_FS_GEN, 1);
  const std::string stream = requests(1 << 16);
  const size_t chunk = 1460;
  qvx_conndesc d{};
  d.cd_sets[0] = 1;
  for (auto _ : st) {
    qvx_constate *cs = qvx_constate_alloc(&d);
    for (size_t at = 0; at < stream.size(); at += chunk) {
      qvx_bag bag{};
      bag.qb_fs = fs;
      bag.qb_cs = cs;
      bag.qb_dir = &cs->cs_fwd;
      size_t n = std::min(chunk, stream.size() - at);
      int rc = qvx_process(&bag, (const uint8_t *)stream.data() + at, (uint32_t)n);
      qvx_docleanup(&bag);
      if (rc != 0) {
        st.SkipWithError("lexer error");
        break;
      }
    }
    qvx_constate_free(cs);
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)stream.size());
  st.counters["lex_module_bytes"] = (double)(sizeof(qvx_lexmod) + QVX_BLK_HDR);
  st.counters["token_buffer_bytes"] = (double)QVX_TAGBUF_ALLOC;
  for (uint32_t id = 1; id < QVX_PLUG_NROWS; id++) qvx_plug_reg(id, nullptr);
  qvx_set_host(host);
}
BENCHMARK(BM_Lex_http_headers)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
