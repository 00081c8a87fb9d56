/*
 * Catalogue address and signing key, both literals joined from build-time macros.
 */
#include "app/CatalogueUrl.h"

std::string_view CatalogueURL() {
    return PELIDROV_UPDATE_SCHEME "://" PELIDROV_UPDATE_HOST "/updates/Pelidrov-9-Minor-0.xml";
}

std::string_view CatalogueKey() { return PELIDROV_CATALOGUE_KEY; }
