# minizip's headers are included as <minizip/...>: its own include folder would otherwise
# hide libzip's <zip.h>.
set_property(TARGET PkgConfig::MINIZIP PROPERTY INTERFACE_INCLUDE_DIRECTORIES "")
