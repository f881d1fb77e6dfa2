/*
 * Passes the command line to the renderer, with results on stdout.
 */
#include <cstdio>

#include "desktop/k7_pdf_render/pdf_render.hpp"

int main(int argc, char** argv) { return k7_pdf_render::run(argc, argv, stdout); }
