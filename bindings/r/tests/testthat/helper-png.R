# Reading back plots drawn to PNG (r-cran-png).

# The pixels of a PNG: an array of rows x columns x (red, green, blue) in 0..255.
png_pixels <- function(file) round(png::readPNG(file)[, , 1:3] * 255)

# Which pixels are within tol (per channel) of a colour: the edges of
# anti-aliased lines are blends, their middles the colour itself.
near_colour <- function(px, colour, tol = 8) {
  rgb <- grDevices::col2rgb(colour)[, 1]
  abs(px[, , 1] - rgb[1]) <= tol & abs(px[, , 2] - rgb[2]) <= tol &
    abs(px[, , 3] - rgb[3]) <= tol
}
