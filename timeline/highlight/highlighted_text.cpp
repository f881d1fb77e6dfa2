#include "timeline/highlight/highlighted_text.hpp"
