#include "viewer/HtmlPaneEx.h"
