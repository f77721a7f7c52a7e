# Install rules, exported package config and Debian packaging.
