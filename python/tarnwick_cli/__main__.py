from tarnwick_cli.main import main

raise SystemExit(main())
