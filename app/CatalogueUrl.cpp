#include "app/CatalogueUrl.h"

std::string_view CatalogueURL() { return "http://" PELIDROV_UPDATE_HOST "/updates/Pelidrov-9-Minor-0.xml"; }
