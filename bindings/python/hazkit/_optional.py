"""pandas and matplotlib are optional: a feature that needs one imports it
here, and its absence is an ImportError naming the package to install."""

import importlib

_DEBIAN = {"pandas": "python3-pandas", "matplotlib": "python3-matplotlib"}


def require(module, feature):
    """Imports module (e.g. "pandas", "matplotlib.pyplot") for feature."""
    top = module.split(".")[0]
    try:
        return importlib.import_module(module)
    except ImportError as e:
        raise ImportError(f"{feature} needs {top}, which is not installed (pip install {top}; "
                          f"Debian: apt-get install {_DEBIAN.get(top, 'python3-' + top)})") from e
