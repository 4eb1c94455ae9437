#pragma once
// The benchmarks' test pictures as JPEG files, written with libjpeg itself (quality 90,
// RGB), so that what is timed never also made its own input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace vornelle::bench {

// Writes a width x height JPEG whose pixel (x, y) is what `rgbAt(x, y, rgb)` puts in
// rgb[0..2] (red, green, blue). Rows are asked for top to bottom, left to right. Exits
// the benchmark when the file cannot be made.
template <class RgbAt>
void writeJpeg(const std::string& path, int width, int height, RgbAt rgbAt) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < width; ++x) rgbAt(x, y, &row[size_t(x) * 3]);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

}  // namespace vornelle::bench
