/*
 * Maps a record's installer type to its removal strategy; callers must test the result for null.
 */
#include "uninstaller/base_product.h"

#include "uninstaller/msi_product.h"
#include "uninstaller/nbd_product.h"
#include "uninstaller/pkg_product.h"
#include "uninstaller/qz_product.h"

std::shared_ptr<BaseProduct> makeProductStrategy(int installerType, const std::string& sapCode) {
    switch (installerType) {
        case 1: return std::make_shared<QZProduct>();
        case 2: return std::make_shared<PkgProduct>(PkgProduct::removerSubPathFor(sapCode));
        case 3: return std::make_shared<MsiProduct>();
        case 4: return std::make_shared<NBDProduct>();
        // Any type outside 1 to 4, such as 0 or 5, gives no strategy.
        default: return nullptr;
    }
}
