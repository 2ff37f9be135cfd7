# Plug-ins serve jobs and jobs create plug-ins: the two libraries depend on each other.
target_link_libraries(hv_plugins PUBLIC hv_service)
