// quillmarsh-k7: the desktop program. Everything is in k7_app.
#include "desktop/k7_app/startup.hpp"

int main(int argc, char** argv) { return k7_app::run_app_main(argc, argv); }
