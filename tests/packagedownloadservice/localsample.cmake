# The local-default test runs scripts/run-local.sh with this build's programs: the sample
# package writer and the service.
add_dependencies(packagedownloadservice_tests SamplePackages)
