// Build-time tool: compresses one file with Brotli at the highest quality.
//   brotli_pack <input> <output>
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: brotli_pack <input> <output>\n");
    // Exit status 2 marks wrong usage; every read, compress or write failure below returns 1.
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "brotli_pack: cannot read %s\n", argv[1]);
    return 1;
  }
  // The whole input is read into memory at once; an empty file still goes through and yields a
  // valid Brotli stream.
  const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> output(BrotliEncoderMaxCompressedSize(input.size()) + 16);
  // `size` passes the buffer's capacity in and receives the compressed length back, which is all
  // that gets written.
  std::size_t size = output.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, input.size(), input.data(),
                             &size, output.data())) {
    std::fprintf(stderr, "brotli_pack: compressing %s failed\n", argv[1]);
    return 1;
  }
  // Opening with trunc replaces any earlier output instead of leaving stale trailing bytes.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(size));
  out.close();
  // Checking only after close() also catches errors that surface when buffered data is flushed.
  if (!out) {
    std::fprintf(stderr, "brotli_pack: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
