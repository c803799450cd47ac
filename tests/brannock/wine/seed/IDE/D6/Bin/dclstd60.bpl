Stands for the IDE's own design package.
