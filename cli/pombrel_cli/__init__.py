"""The ``pombrel`` command: fit, refine, show and apply LumardTrees from the shell."""
